// The starts of the player launcher that open no window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Runs the start the arguments (program path first) ask for when it is one
// without a window, and gives its exit code; nothing when the window should
// open.
std::optional<int> RunWithoutWindow(const std::vector<std::string>& args);

}  // namespace kestrune
