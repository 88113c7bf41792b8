#pragma once
// What the options panel and the music window show for the current settings.

#include <string>
#include <vector>

class ConfigFile;

struct OptionWidget {
    enum Kind { TEXT, CHECKBOX, SLIDER };
    const char* window;  // the GUI window's name
    Kind kind;
    std::string text;     // TEXT
    bool selected;        // CHECKBOX
    float value;          // SLIDER
};

// "Off" for 0, else the integer followed by "x" ("4x").
std::string multiplierText(int value);
// "Low" 512, "Medium" 1024, "High" 2048, "Very High" 4096, "Off" for anything else.
std::string shadowQualityText(float quality);

// Every option widget with its value, in the order the GUI is given them.
std::vector<OptionWidget> optionWidgets(const ConfigFile& settings);
