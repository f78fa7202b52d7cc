// The stylus session the stylus_vm fixture is run with, headless and in the window, and what the
// machine prints for it: a press, drags right, down-right and back, the release and a tap, each
// in frame pixels with its drag keys, on the usual screen and on one of twice the pixels.
#pragma once

#include <string>
#include <vector>

namespace apptest {

inline constexpr const char* kStylusInput =
    "3 press 50 60\n4 drag 66 60\n5 drag 66 74\n6 drag 55 62\n7 release 55 62\n8 tap 100 101\n";

struct StylusScreen {
    const char* name;
    std::vector<std::string> options;  // the screen's command-line options
    std::vector<std::string> printed;
};

inline const std::vector<StylusScreen>& StylusScreens()
{
    static const std::vector<StylusScreen> screens = {
        {"240x320",
         {},
         {"7050060", "3020", "9066060", "4020", "3022", "3020", "9066074", "4022", "4020", "9055062", "8055062",
          "7100101", "8100101"}},
        {"hires",
         {"--hires", "--screen", "480x640"},
         {"7100120", "3020", "9132120", "4020", "3022", "3020", "9132148", "4022", "4020", "9110124", "8110124",
          "7200202", "8200202"}},
    };
    return screens;
}

}  // namespace apptest
