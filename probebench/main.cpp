// probebench: a one-window program that loads the assaycore library at the
// first click of its button and shows the interface version the library reports.
// The library is looked up by a fixed rule (library_location.h); there is no
// command line and no configuration.
#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include "probebench/form1.h"

int main() {
    fl_close = fl_ok;  // message boxes carry a single "OK" button
    probebench::Form1 form;
    form.show();
    Fl::run();
    return form.exitStatus();
}
