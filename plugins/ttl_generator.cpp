// Writes the LV2 bundle's data files from the port table and the preset
// table: manifest.ttl, brimwell.ttl and presets.ttl in DIRECTORY.
//   brimwell-ttl DIRECTORY BINARY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brimwell_version.h"
#include "engine/engine.h"
#include "plugins/ports.h"
#include "settings/presets.h"

namespace {

// The prefix block opens each of the three generated files, so each file parses on its own.
const char kPrefixes[] =
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

// The shortest decimal that reads back as exactly `value`.
std::string number(float value) {
    char text[64];
    // Tries 1 to 9 significant digits and stops at the first text that reads back equal; nine
    // always suffice for a float. For 0.35f, %.1g gives 0.3, which reads back differently, and
    // %.2g gives 0.35, which matches.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    // For 1.0f the loop stops at "1", which becomes "1.0"; 32767.0f gives "32767.0"; a text such
    // as 1e-05 keeps its exponent unchanged.
    std::string result = text;
    // Turtle reads a number without '.' or an exponent as an integer.
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

std::string presetUri(const Preset& preset) { return std::string(kPluginUri) + "/presets/" + preset.name; }

// Returns false when the file cannot be opened, when fewer bytes are written than the text holds,
// or when closing fails; the file is still closed after a short write. Binary mode keeps the
// newlines as written.
bool writeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// The binary is named as given on the command line, and rdfs:seeAlso points at the description
// file so a host can find it.
std::string manifest(const std::string& binary) {
    std::string text = kPrefixes;
    text += "<" + std::string(kPluginUri) + ">\n    a lv2:Plugin ;\n    lv2:binary <" + binary +
            "> ;\n    rdfs:seeAlso <brimwell.ttl> .\n";
    // Each preset is declared here too, so a host learns of it from the manifest and reads its
    // values from presets.ttl.
    for (int i = 0; i < presetCount(); ++i) {
        const Preset& preset = presets()[i];
        text += "\n<" + presetUri(preset) + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + kPluginUri +
                "> ;\n    rdfs:seeAlso <presets.ttl> .\n";
    }
    return text;
}

// Builds one blank-node entry of the lv2:port list, which the caller joins with the others. Index,
// symbol and name are always written, so there is always a property to trim at the end.
std::string portText(uint32_t index, const PortInfo& port) {
    std::string text = "    [\n";
    const char* group = nullptr;
    const char* channel = nullptr;
    switch (port.kind) {
    case PortKind::audioIn:
    case PortKind::audioOut: {
        const bool input = port.kind == PortKind::audioIn;
        text += std::string("        a lv2:AudioPort , lv2:") + (input ? "InputPort" : "OutputPort") + " ;\n";
        group = input ? "in" : "out";
        // Channel follows index parity, which holds while the audio ports sit at indices 0 to 3 in
        // left, right order: 0 and 2 are left, 1 and 3 right.
        channel = index % 2 == 0 ? "pg:left" : "pg:right";
        break;
    }
    case PortKind::control:
    case PortKind::toggle:
        text += "        a lv2:ControlPort , lv2:InputPort ;\n";
        break;
    case PortKind::latency:
        text += "        a lv2:ControlPort , lv2:OutputPort ;\n";
        break;
    }
    text += "        lv2:index " + std::to_string(index) + " ;\n";
    text += std::string("        lv2:symbol \"") + port.symbol() + "\" ;\n";
    text += std::string("        lv2:name \"") + port.name() + "\" ;\n";
    if (group != nullptr) {
        text += std::string("        pg:group <") + kPluginUri + "#" + group + "> ;\n";
        text += std::string("        lv2:designation ") + channel + " ;\n";
    }
    if (port.kind == PortKind::control || port.kind == PortKind::toggle) {
        // Toggles take their 0..1 range from their table entries, and their default is the default
        // record's word read as 0 or 1.
        text += "        lv2:default " + number(PortDefault(port)) + " ;\n";
        text += "        lv2:minimum " + number(port.minimum()) + " ;\n";
        text += "        lv2:maximum " + number(port.maximum()) + " ;\n";
    }
    if (port.kind == PortKind::toggle) text += "        lv2:portProperty lv2:toggled ;\n";
    // Only the toggle whose id is Control::enabled carries the lv2:enabled designation.
    if (port.kind == PortKind::toggle && port.control->id == Control::enabled)
        text += "        lv2:designation lv2:enabled ;\n";
    // The latency output's upper bound is the engine's maximum delay in frames, and it is declared
    // an integer.
    if (port.kind == PortKind::latency) {
        text += "        lv2:minimum 0 ;\n";
        text += "        lv2:maximum " + std::to_string(EngineMaxDelayFrames()) + " ;\n";
        text += "        lv2:designation lv2:latency ;\n";
        text += "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n";
    }
    if (port.unit() != nullptr) text += std::string("        units:unit units:") + port.unit() + " ;\n";
    if (port.comment() != nullptr) text += std::string("        rdfs:comment \"") + port.comment() + "\" ;\n";
    // Drops the two characters ';' and newline after the last property, leaving its trailing space
    // before the closing bracket.
    text.resize(text.size() - 2);  // the last " ;"
    text += "\n    ]";
    return text;
}

std::string plugin() {
    const std::string uri = kPluginUri;
    std::string text = kPrefixes;
    text += "<" + uri + "#in>\n    a pg:StereoGroup , pg:InputGroup ;\n    lv2:symbol \"in\" ;\n"
            "    rdfs:label \"Input\" .\n\n";
    text += "<" + uri + "#out>\n    a pg:StereoGroup , pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n"
            "    rdfs:label \"Output\" ;\n    pg:source <" + uri + "#in> .\n\n";
    text += "<" + uri + ">\n    a lv2:Plugin , lv2:SpatialPlugin , doap:Project ;\n";
    text += std::string("    doap:name \"") + kPluginName + "\" ;\n";
    text += "    doap:maintainer [ doap:name \"The Brimwell developers\" ; doap:homepage <https://brimwell.invalid> ] ;\n";
    text += "    doap:license <https://brimwell.invalid/license> ;\n";
    text += "    rdfs:comment \"Crossover, Super BASS and FFT bass equalisers, surround, reverb, rotation, gain, "
            "hard clip and look-ahead limiter, on 16-bit samples.\" ;\n";
    // LV2 versions are the project's minor and patch numbers (an even minor
    // number marks a stable release).
    text += "    lv2:minorVersion " + std::to_string(BRIMWELL_VERSION_MINOR) + " ;\n    lv2:microVersion " +
            std::to_string(BRIMWELL_VERSION_PATCH) + " ;\n";
    text += "    lv2:optionalFeature lv2:hardRTCapable ;\n";
    text += "    pg:mainInput <" + uri + "#in> ;\n    pg:mainOutput <" + uri + "#out> ;\n";
    text += "    lv2:port\n";
    // Entries are separated by commas, and the last ends the plug-in's statement with a full stop;
    // each port's index is its position in kPorts.
    for (uint32_t p = 0; p < kPortCount; ++p) text += portText(p, kPorts[p]) + (p + 1 < kPortCount ? " ,\n" : " .\n");
    return text;
}

std::string presetsText() {
    std::string text = kPrefixes;
    for (int i = 0; i < presetCount(); ++i) {
        const Preset& preset = presets()[i];
        text += "<" + presetUri(preset) + ">\n    a pset:Preset ;\n    lv2:appliesTo <" + kPluginUri + "> ;\n";
        text += std::string("    rdfs:label \"") + preset.label + "\" ;\n";
        text += std::string("    rdfs:comment \"") + preset.description + "\" ;\n";
        text += "    lv2:port";
        bool first = true;
        for (const PortInfo& port : kPorts) {
            // Only control and toggle ports carry a preset value; audio and latency ports are
            // skipped.
            if (port.kind != PortKind::control && port.kind != PortKind::toggle) continue;
            // Sanitising keeps each preset value inside the lv2:minimum and lv2:maximum written
            // for that port; toggles come out as 0 or 1.
            const float value = SanitiseControlValue(*port.control, PortValueIn(port, preset.record));
            text += std::string(first ? "\n" : " ,\n") + "        [ lv2:symbol \"" + port.symbol() +
                    "\" ; pset:value " + number(value) + " ]";
            first = false;
        }
        text += " .\n\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: brimwell-ttl DIRECTORY BINARY\n");
        return 1;
    }
    const std::string directory = argv[1];
    // The files are written in order and && stops at the first failure, so a failed manifest
    // leaves the other two unwritten; any failure exits with status 1.
    const bool ok = writeFile(directory + "/manifest.ttl", manifest(argv[2])) &&
                    writeFile(directory + "/brimwell.ttl", plugin()) &&
                    writeFile(directory + "/presets.ttl", presetsText());
    if (!ok) {
        std::fprintf(stderr, "brimwell-ttl: cannot write the files in %s\n", directory.c_str());
        return 1;
    }
    return 0;
}
