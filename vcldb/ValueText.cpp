/*
 * Writes values in the notation of data block lines and reads them back. ValueToText renders one
 * value; on the way in, SplitValueLine cuts a line into items and ValueOfText gives an item its
 * type. The Quoted flag links the two readers: once the quotes are gone, nothing else tells the
 * text null from a null. Malformed input ends in EConvertError.
 */
#include "ValueText.h"

#include "detail/Values.h"

#include <charconv>

namespace vcl {

using namespace dbdetail;

std::string ValueToText(const TVariant& v, bool blob) {
    if (VarIsNull(v)) return "null";
    if (!std::holds_alternative<std::string>(v)) return VarToStr(v);
    std::string out;
    bool quoted = false;
    for (char ch : std::get<std::string>(v)) {
        auto u = static_cast<unsigned char>(ch);
        // Control bytes leave the quotes and go out as codes, so a, line feed, b becomes
        // "a"#10"b". Bytes from 128 up do so only for blobs; other text keeps them inside the
        // quotes.
        if (u < 32 || u == 127 || (blob && u >= 128)) {
            if (quoted) {
                out += '"';
                quoted = false;
            }
            out += '#';
            out += std::to_string(u);
            continue;
        }
        if (!quoted) {
            out += '"';
            quoted = true;
        }
        if (ch == '"') out += "\"\"";
        else out += ch;
    }
    if (quoted) out += '"';
    // An empty text has written nothing so far, and SplitValueLine refuses an empty item between
    // commas.
    if (out.empty()) out = "\"\"";
    return out;
}

std::vector<TValueText> SplitValueLine(std::string_view line) {
    std::size_t pos = 0;
    auto fail = [&](const std::string& what) -> void {
        throw EConvertError("column " + std::to_string(pos + 1) + ": " + what);
    };
    auto blanks = [&] {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    };
    std::vector<TValueText> items;
    blanks();
    // A blank line gives no items, whereas a line ending in a comma fails, since the loop then
    // looks for another value.
    if (pos >= line.size()) return items;
    for (;;) {
        blanks();
        TValueText item;
        if (pos < line.size() && (line[pos] == '"' || line[pos] == '#')) {
            item.Quoted = true;
            // Parts that touch join into one text; a blank between them ends the item, and only a
            // comma may follow.
            while (pos < line.size() && (line[pos] == '"' || line[pos] == '#')) {
                if (line[pos] == '#') {
                    const std::size_t start = ++pos;
                    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
                    int code = -1;
                    auto r = std::from_chars(line.data() + start, line.data() + pos, code);
                    if (start == pos || r.ec != std::errc() || code < 0 || code > 255)
                        fail("a character code 0 to 255 expected after #");
                    item.Text += static_cast<char>(code);
                    continue;
                }
                ++pos;
                for (;;) {
                    if (pos >= line.size()) fail("unterminated text");
                    if (line[pos] == '"') {
                        if (pos + 1 < line.size() && line[pos + 1] == '"') {
                            item.Text += '"';
                            pos += 2;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    item.Text += line[pos++];
                }
            }
        } else {
            const std::size_t start = pos;
            while (pos < line.size() && line[pos] != ',') ++pos;
            item.Text = std::string(Trim(line.substr(start, pos - start)));
            if (item.Text.empty()) fail("a value expected");
        }
        items.push_back(std::move(item));
        blanks();
        if (pos >= line.size()) break;
        if (line[pos] != ',') fail("a comma expected");
        ++pos;
    }
    return items;
}

// The order of the tests decides the type: 12 becomes an integer, while 1e3 and
// 9223372036854775808, one past the 64-bit range, fail as integers and become floats.
TVariant ValueOfText(const TValueText& item) {
    if (item.Quoted) return item.Text;
    if (SameText(item.Text, "null")) return {};
    if (SameText(item.Text, "True")) return true;
    if (SameText(item.Text, "False")) return false;
    std::int64_t i;
    if (ParseInt(item.Text, i)) return i;
    double d;
    if (ParseFloat(item.Text, d)) return d;
    throw EConvertError("'" + item.Text + "' is not a value (null, a number, True, False or a quoted text)");
}

}  // namespace vcl
