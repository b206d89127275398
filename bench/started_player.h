// A started player's plug-in for a benchmark, whose settings file lives in a
// private directory. The file the last benchmark's quit wrote is removed
// first, so that every benchmark starts from the defaults.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "player/lifecycle.h"
#include "platform/platform_stand_in.h"

struct Started {
    winampDSPModule* module;
    Started() {
        static std::string directory = [] {
            char pattern[] = "/tmp/brimwell-bench-XXXXXX";
            return std::string(mkdtemp(pattern));
        }();
        static std::string library = directory + "/dsp_brimwell.so";
        std::remove((directory + "/QELTA.cfg").c_str());
        platform::overrideModulePath(library.c_str());
        module = winampDSPGetHeader2()->getModule(0);
        module->Init(module);
    }
    ~Started() { module->Quit(module); }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
};
