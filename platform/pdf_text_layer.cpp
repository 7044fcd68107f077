/*
 * Rewrites the ToUnicode maps of a finished PDF's fonts so that radical code points become the
 * ordinary ideographs, leaving glyphs and page content alone. The file is opened with qpdf, and
 * each font's decoded map is passed as text through a splitter, a reader that lists its
 * code-to-text entries, a folding step and a writer that prints the entries back. A map that
 * cannot be followed, or that holds nothing to fold, comes back byte for byte, and this equality
 * is how the file-level step knows whether the PDF needs writing at all. Nothing is shared between
 * calls except the constant table.
 */
#include "platform/pdf_text_layer.hpp"

// qpdf asks its users to say they no longer rely on its old smart pointer.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace platform::pdf_text_layer {
namespace {

// The ideographs of U+2F00 ... U+2FD5, in order.
constexpr char32_t kangxi_ideographs[] = {
    0x4E00, 0x4E28, 0x4E36, 0x4E3F, 0x4E59, 0x4E85, 0x4E8C, 0x4EA0, 0x4EBA, 0x513F, 0x5165, 0x516B, 0x5182, 0x5196,
    0x51AB, 0x51E0, 0x51F5, 0x5200, 0x529B, 0x52F9, 0x5315, 0x531A, 0x5338, 0x5341, 0x535C, 0x5369, 0x5382, 0x53B6,
    0x53C8, 0x53E3, 0x56D7, 0x571F, 0x58EB, 0x5902, 0x590A, 0x5915, 0x5927, 0x5973, 0x5B50, 0x5B80, 0x5BF8, 0x5C0F,
    0x5C22, 0x5C38, 0x5C6E, 0x5C71, 0x5DDB, 0x5DE5, 0x5DF1, 0x5DFE, 0x5E72, 0x5E7A, 0x5E7F, 0x5EF4, 0x5EFE, 0x5F0B,
    0x5F13, 0x5F50, 0x5F61, 0x5F73, 0x5FC3, 0x6208, 0x6236, 0x624B, 0x652F, 0x6534, 0x6587, 0x6597, 0x65A4, 0x65B9,
    0x65E0, 0x65E5, 0x66F0, 0x6708, 0x6728, 0x6B20, 0x6B62, 0x6B79, 0x6BB3, 0x6BCB, 0x6BD4, 0x6BDB, 0x6C0F, 0x6C14,
    0x6C34, 0x706B, 0x722A, 0x7236, 0x723B, 0x723F, 0x7247, 0x7259, 0x725B, 0x72AC, 0x7384, 0x7389, 0x74DC, 0x74E6,
    0x7518, 0x751F, 0x7528, 0x7530, 0x758B, 0x7592, 0x7676, 0x767D, 0x76AE, 0x76BF, 0x76EE, 0x77DB, 0x77E2, 0x77F3,
    0x793A, 0x79B8, 0x79BE, 0x7A74, 0x7ACB, 0x7AF9, 0x7C73, 0x7CF8, 0x7F36, 0x7F51, 0x7F8A, 0x7FBD, 0x8001, 0x800C,
    0x8012, 0x8033, 0x807F, 0x8089, 0x81E3, 0x81EA, 0x81F3, 0x81FC, 0x820C, 0x821B, 0x821F, 0x826E, 0x8272, 0x8278,
    0x864D, 0x866B, 0x8840, 0x884C, 0x8863, 0x897E, 0x898B, 0x89D2, 0x8A00, 0x8C37, 0x8C46, 0x8C55, 0x8C78, 0x8C9D,
    0x8D64, 0x8D70, 0x8DB3, 0x8EAB, 0x8ECA, 0x8F9B, 0x8FB0, 0x8FB5, 0x9091, 0x9149, 0x91C6, 0x91CC, 0x91D1, 0x9577,
    0x9580, 0x961C, 0x96B6, 0x96B9, 0x96E8, 0x9751, 0x975E, 0x9762, 0x9769, 0x97CB, 0x97ED, 0x97F3, 0x9801, 0x98A8,
    0x98DB, 0x98DF, 0x9996, 0x9999, 0x99AC, 0x9AA8, 0x9AD8, 0x9ADF, 0x9B25, 0x9B2F, 0x9B32, 0x9B3C, 0x9B5A, 0x9CE5,
    0x9E75, 0x9E7F, 0x9EA5, 0x9EBB, 0x9EC3, 0x9ECD, 0x9ED1, 0x9EF9, 0x9EFD, 0x9F0E, 0x9F13, 0x9F20, 0x9F3B, 0x9F4A,
    0x9F52, 0x9F8D, 0x9F9C, 0x9FA0,
};
// The lookup indexes the table by distance from U+2F00, so one missing or extra entry would shift
// results or read past the end. The range holds 0x2FD6 - 0x2F00 = 214 code points.
static_assert(sizeof kangxi_ideographs / sizeof kangxi_ideographs[0] == 0x2FD6 - 0x2F00);

// One entry of a map: a source code (its bytes) and the UTF-16 text it stands for.
struct Mapping {
  // Kept as raw bytes because the width is part of the code: <01> and <0001> are different
  // sources.
  std::string source;
  // May hold several units, as when one ligature glyph stands for "fi".
  std::u16string text;
};

// Answers -1 for anything that is not a hex digit, which makes the caller refuse the whole token.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hex string token "<...>", or none when it is not one.
std::optional<std::string> hex_bytes(std::string_view token) {
  // The two brackets count towards the even length, so an odd number of digits is refused, while
  // "<>" passes and gives no bytes.
  if (token.size() < 2 || token.front() != '<' || token.back() != '>' || token.size() % 2 != 0)
    return std::nullopt;
  std::string bytes;
  for (std::size_t at = 1; at + 1 < token.size(); at += 2) {
    int high = hex_digit(token[at]);
    int low = hex_digit(token[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Reads the bytes as big-endian pairs: <00660069> becomes the units 0066 and 0069. An odd number
// of bytes is refused.
std::optional<std::u16string> utf16_of(std::string_view token) {
  auto bytes = hex_bytes(token);
  if (!bytes || bytes->size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t at = 0; at < bytes->size(); at += 2) {
    text.push_back(static_cast<char16_t>((static_cast<unsigned char>((*bytes)[at]) << 8) |
                                         static_cast<unsigned char>((*bytes)[at + 1])));
  }
  return text;
}

// Writes exactly `digits` digits, highest first and zero-padded: 0x41 with four digits gives 0041.
void append_hex(std::string& out, unsigned value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

// Adds one to a code of any length, as the map's ranges count.
std::string next_code(std::string code) {
  // Counts from the last byte and carries only past FF: 01 FF becomes 02 00. The length never
  // changes, so FF FF wraps to 00 00.
  for (std::size_t at = code.size(); at-- > 0;) {
    unsigned char byte = static_cast<unsigned char>(code[at]);
    code[at] = static_cast<char>(byte + 1);
    if (byte != 0xFF) break;
  }
  return code;
}

// Working unit by unit is enough: the code points that get folded, and their replacements, each
// fit in one unit, and surrogate halves fall outside them and pass through.
bool unify(std::u16string& text) {
  bool changed = false;
  for (char16_t& unit : text) {
    char32_t unified = unified_ideograph(unit);
    if (unified != unit) {
      unit = static_cast<char16_t>(unified);
      changed = true;
    }
  }
  return changed;
}

// The tokens of a map's body: hex strings, array brackets and bare words.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    char c = text[at];
    // A hex string runs to the next '>', whatever lies between; its digits are checked later by
    // hex_bytes. An unclosed one ends the splitting, and the tokens so far are returned.
    if (c == '<') {
      std::size_t end = text.find('>', at);
      if (end == std::string_view::npos) break;
      tokens.push_back(text.substr(at, end - at + 1));
      at = end + 1;
    } else if (c == '[' || c == ']') {
      tokens.push_back(text.substr(at, 1));
      ++at;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      ++at;
    } else {
      std::size_t end = text.find_first_of(" \n\r\t<[]", at);
      if (end == std::string_view::npos) end = text.size();
      tokens.push_back(text.substr(at, end - at));
      at = end;
    }
  }
  return tokens;
}

// Every entry of the map's bfchar and bfrange sections, in order; none when the map is written
// in a way this reader does not follow (the map is then left alone).
std::optional<std::vector<Mapping>> read_mappings(std::string_view body) {
  std::vector<Mapping> mappings;
  std::vector<std::string_view> tokens = tokens_of(body);
  enum class Section { none, chars, ranges } section = Section::none;
  std::size_t at = 0;
  while (at < tokens.size()) {
    std::string_view token = tokens[at];
    if (token == "beginbfchar" || token == "beginbfrange" || token == "endbfchar" || token == "endbfrange") {
      section = token == "beginbfchar"    ? Section::chars
                : token == "beginbfrange" ? Section::ranges
                                          : Section::none;
      ++at;
    } else if (section == Section::chars) {
      // Entries come in pairs here, so a source without a text makes the whole map unreadable
      // rather than dropping one entry.
      if (at + 1 >= tokens.size()) return std::nullopt;
      auto source = hex_bytes(token);
      auto text = utf16_of(tokens[at + 1]);
      if (!source || !text) return std::nullopt;
      mappings.push_back({*source, *text});
      at += 2;
    } else if (section == Section::ranges) {
      if (at + 2 >= tokens.size()) return std::nullopt;
      auto low = hex_bytes(token);
      auto high = hex_bytes(tokens[at + 1]);
      // With equal lengths, string order is numeric order, since std::string compares bytes as
      // unsigned. Counting up from low is therefore sure to reach high.
      if (!low || !high || low->size() != high->size() || *high < *low) return std::nullopt;
      std::string code = *low;
      at += 2;
      // An array gives each code its own text: <05> <06> [<2F00> <0041>] yields 05 to 2F00 and 06
      // to 0041.
      if (tokens[at] == "[") {
        for (++at; at < tokens.size() && tokens[at] != "]"; ++at) {
          auto text = utf16_of(tokens[at]);
          if (!text) return std::nullopt;
          mappings.push_back({code, *text});
          code = next_code(code);
        }
        if (at >= tokens.size()) return std::nullopt;
        ++at;
      } else {
        auto text = utf16_of(tokens[at]);
        // An empty text has no last unit to count up, so it is refused here although a
        // single-character entry may have one.
        if (!text || text->empty()) return std::nullopt;
        // Code and last unit rise together: <01> <03> <2F00> yields 2F00, 2F01 and 2F02. Testing
        // before stepping includes the high code and lets a range ending at FF stop before the
        // code wraps.
        for (;;) {
          mappings.push_back({code, *text});
          if (code == *high) break;
          code = next_code(code);
          text->back() = static_cast<char16_t>(text->back() + 1);
        }
        ++at;
      }
    } else {
      ++at;  // a section's count, and whatever stands outside the sections
    }
  }
  return mappings;
}

}  // namespace

// Code points outside the table and the two single cases come back unchanged. No replacement is
// itself replaceable, so folding twice gives the same result as folding once.
char32_t unified_ideograph(char32_t code_point) {
  if (code_point >= 0x2F00 && code_point <= 0x2FD5) return kangxi_ideographs[code_point - 0x2F00];
  if (code_point == 0x2E9F) return 0x6BCD;
  if (code_point == 0x2EF3) return 0x9F9F;
  return code_point;
}

std::string unify_to_unicode_map(std::string_view cmap) {
  constexpr std::string_view end_chars = "endbfchar";
  constexpr std::string_view end_ranges = "endbfrange";
  // npos is the largest value, so the minimum picks whichever keyword comes first, even when only
  // one kind is present.
  const std::size_t first = std::min(cmap.find("beginbfchar"), cmap.find("beginbfrange"));
  if (first == std::string_view::npos) return std::string(cmap);
  std::size_t end = 0;
  if (std::size_t last = cmap.rfind(end_chars); last != std::string_view::npos) end = last + end_chars.size();
  if (std::size_t last = cmap.rfind(end_ranges); last != std::string_view::npos)
    end = std::max(end, last + end_ranges.size());
  // Also covers a map with no end keyword at all, where end is still 0.
  if (end <= first) return std::string(cmap);
  // A section's count stands before its keyword, on the same line.
  std::size_t start = cmap.rfind('\n', first);
  // The old count has to fall inside the replaced part, or it would be left standing in front of
  // the new one.
  start = start == std::string_view::npos ? 0 : start + 1;

  auto mappings = read_mappings(cmap.substr(start, end - start));
  if (!mappings) return std::string(cmap);
  bool changed = false;
  // unify stands first so that it runs for every entry; the other way round, the first change
  // would short-circuit the rest.
  for (Mapping& mapping : *mappings) changed = unify(mapping.text) || changed;
  if (!changed) return std::string(cmap);

  std::string out(cmap.substr(0, start));
  // A section holds at most 100 entries.
  for (std::size_t from = 0; from < mappings->size(); from += 100) {
    const std::size_t count = std::min<std::size_t>(100, mappings->size() - from);
    // Ranges are written out as single entries too, because folded texts no longer count up
    // evenly: 2F00, 2F01, 2F02 become 4E00, 4E28, 4E36.
    out += std::to_string(count) + " beginbfchar\n";
    for (std::size_t idx = from; idx < from + count; ++idx) {
      out += '<';
      for (char byte : (*mappings)[idx].source) append_hex(out, static_cast<unsigned char>(byte), 2);
      out += "> <";
      for (char16_t unit : (*mappings)[idx].text) append_hex(out, unit, 4);
      out += ">\n";
    }
    out += "endbfchar";
    if (from + count < mappings->size()) out += '\n';
  }
  // What followed the last section, its line break included.
  out += cmap.substr(end);
  return out;
}

// On false, `error` holds the reason and the file at `path` is still the printed one. True also
// covers a PDF with nothing to mend, which is not rewritten.
bool unify_pdf_text_layer(const std::string& path, std::string& error) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    bool changed = false;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font")) continue;
      QPDFObjectHandle map = object.getKey("/ToUnicode");
      if (!map.isStream()) continue;
      // `text` below only views this buffer, so `data` must outlive it. A stream that qpdf cannot
      // decode throws, which ends the whole run through the catch.
      std::shared_ptr<Buffer> data = map.getStreamData(qpdf_dl_generalized);
      std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      std::string unified = unify_to_unicode_map(text);
      if (unified == text) continue;
      // The new data is plain text, so the old filter and its parameters are replaced by null; the
      // writer compresses it again on output.
      map.replaceStreamData(unified, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      changed = true;
    }
    if (!changed) return true;
    // Written beside the file and renamed over it, so a failure leaves the printed file whole.
    const std::string rewritten = path + ".text";
    {
      // qpdf reads objects from the source file as it needs them, so the output must go to another
      // name. The block ends the writer before the rename.
      QPDFWriter writer(pdf, rewritten.c_str());
      writer.setStreamDataMode(qpdf_s_compress);
      writer.write();
    }
    if (std::rename(rewritten.c_str(), path.c_str()) != 0) {
      error = "rename of the rewritten file failed";
      std::remove(rewritten.c_str());
      return false;
    }
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
}

}  // namespace platform::pdf_text_layer
