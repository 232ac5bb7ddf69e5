#include "probebench/form1.h"

#include <FL/fl_ask.H>

#include <cstdint>
#include <iostream>
#include <string>

namespace probebench {

namespace {

// The layout is given in twips; the screen has 15 twips per pixel at 96 dpi.
constexpr int kTwipsPerPixel = 15;
constexpr int pixelsFromTwips(int twips) { return twips / kTwipsPerPixel; }

constexpr int kFormWidth = pixelsFromTwips(4680);
constexpr int kFormHeight = pixelsFromTwips(3090);
constexpr int kButtonLeft = pixelsFromTwips(480);
constexpr int kButtonTop = pixelsFromTwips(360);
constexpr int kButtonWidth = pixelsFromTwips(1695);
constexpr int kButtonHeight = pixelsFromTwips(735);

constexpr const char* kProgramName = "probebench";

}  // namespace

// No position: the window system places the window.
Form1::Form1()
    : Fl_Window(kFormWidth, kFormHeight, "Form1"),
      command1_(kButtonLeft, kButtonTop, kButtonWidth, kButtonHeight, "Command1") {
    end();
    command1_.callback(onCommand1Click, this);
}

void Form1::onCommand1Click(Fl_Widget*, void* form) { static_cast<Form1*>(form)->command1Click(); }

void Form1::command1Click() {
    std::int32_t resultCode = 0;
    std::int32_t version = 0;
    const VerQuantFunction verQuant = library_.verQuant();
    if (!verQuant) {
        endWithError(library_.failure());
        return;
    }
    resultCode = verQuant(&version);

    const std::string text =
        "result " + std::to_string(resultCode) + "   ver " + std::to_string(version);
    // Also on standard output, so that the message can be checked without a screen.
    std::cout << text << std::endl;
    fl_message_title(kProgramName);
    fl_message("%s", text.c_str());
}

void Form1::endWithError(const std::string& text) {
    std::cerr << kProgramName << ": " << text << std::endl;
    fl_message_title(kProgramName);
    fl_alert("%s", text.c_str());
    exitStatus_ = 1;
    hide();  // the last window closes, so the event loop returns
}

}  // namespace probebench
