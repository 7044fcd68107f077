// The text layer of printed PDFs: what a reader gets when copying text out of an export.
//
// A PDF maps each glyph of a font to the text it stands for (the font's ToUnicode map). The
// writer behind WebKitGTK's printing (cairo) builds that map backwards from the font's
// character map and keeps the lowest code point that uses a glyph. CJK fonts (Noto Sans and
// Serif CJK, the ones Debian ships) draw each Kangxi radical (U+2F00–U+2FD5) with the glyph of
// its unified ideograph, so "日本語" printed in them copies out as "⽇本語": U+2F47 wins over
// U+65E5. No installed CJK face keeps the two apart, and a glyph can name only one text, so the
// map names the ideograph, which is what notes hold; a radical a note does hold prints the same
// and copies as its ideograph.
#pragma once

#include <string>
#include <string_view>

namespace platform::pdf_text_layer {

// The unified ideograph a Kangxi or CJK supplement radical stands for (its compatibility
// decomposition); any other code point is returned as it is.
char32_t unified_ideograph(char32_t code_point);

// One ToUnicode CMap with every radical destination replaced by its ideograph. A map with none
// is returned unchanged; otherwise its mappings are written out again as single-code entries,
// every source keeping its text.
std::string unify_to_unicode_map(std::string_view cmap);

// Rewrites the ToUnicode maps of every font in the PDF at `path` in place. Answers false with
// `error` set when the file cannot be read or written; the file is then as it was.
bool unify_pdf_text_layer(const std::string& path, std::string& error);

}  // namespace platform::pdf_text_layer
