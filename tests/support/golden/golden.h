#pragma once
// Golden pictures of both panels for the tests: tests/goldens/<name>.png, the two panels as the panel
// models show them, composed by panel_pictures at scale 4 (open them to see what a screen must look like).
//
// golden_expect(name) compares what the panels show now with the committed golden, panel pixel by panel
// pixel, and fails the test naming the first pixel that differs and how many do; the picture seen is then
// written to <build>/goldens/<name>.png to compare by eye. With UPDATER_UPDATE_GOLDENS=1 in the
// environment it writes the golden into the source tree instead (look at it before committing it).
// Call it where the panel models can be read: inside the simulated run, after the screen has settled.

#include <string>

void golden_expect(const std::string& name);
