// The program's only window: one button that asks the library for its version.
#pragma once

#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include "probebench/assay_library.h"

namespace probebench {

class Form1 : public Fl_Window {
  public:
    Form1();

    // 0 while all went well; non-zero once the library failed and the window closed.
    int exitStatus() const { return exitStatus_; }

  private:
    static void onCommand1Click(Fl_Widget* button, void* form);
    void command1Click();
    void endWithError(const std::string& text);

    Fl_Button command1_;
    AssayLibrary library_;
    int exitStatus_ = 0;
};

}  // namespace probebench
