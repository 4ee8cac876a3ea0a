#pragma once
// Structure files that several tests run the tool on, each with the script it
// gives.
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The real structure files, 001 ...
std::filesystem::path corpusdir();

// The script's last two lines, the same for every cell.
inline constexpr std::string_view scripttail = "pbc box -on\ncolor Display Background white\n";

// The whole script whose first line is line1 (given without its line feed).
std::string scriptwith(std::string_view line1);

// The shipped "CONTCAR": a hexagonal graphite cell, and its script.
std::string graphitecontcar();
inline constexpr std::string_view graphitescript =
    "pbc set {    4.920   4.920   6.700  90.000  90.000 120.000 }\n"
    "pbc box -on\n"
    "color Display Background white\n";

// A triclinic cell with no two edges or angles alike, scaled by 1.5, under a
// title longer than the thirty characters kept; and its script's first line.
inline constexpr std::string_view tricliniccontcar =
    "triclinic test cell with a title longer than thirty characters\n1.5\n4.0 0.0 0.0\n1.0 5.0 0.0\n-1.0 2.0 6.0\n";
inline constexpr std::string_view triclinicline = "pbc set {    6.000   7.649   9.605  73.999  98.985  78.690 }";
std::string triclinicscript();

}  // namespace testsupport
