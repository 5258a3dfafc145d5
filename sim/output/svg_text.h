// Text for SVG files: escaped content and attribute values, coordinates, and a width
// estimate that keeps labels inside the picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::output::svg_text {

// Markup characters escaped; characters XML does not allow and invalid UTF-8 become '?',
// so the file always parses.
std::string Xml(std::string_view text);
// A coordinate with one decimal.
std::string Num(double value);
// Bytes as upper-case hexadecimal pairs separated by spaces: "3F 00 A1".
std::string HexBytes(std::span<const std::uint8_t> bytes);
// An upper bound of the width of text drawn in a sans-serif font of this size: the widest
// common glyphs take about 0.6 em, so every character is counted at 0.62 em (0.66 em in
// bold). UTF-8 sequences count as one character.
double TextWidth(std::string_view text, double fontSize, bool bold = false);

}  // namespace kavrel::output::svg_text
