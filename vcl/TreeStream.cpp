// The tree view's own text format: writing and reading its nodes.
#include "TreeView.h"

#include "SafeSave.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

namespace vcl {

// ====================================================== stream format ===

// One parsed line of the stream format.
struct TTreeNodeLine {
    // The number of TABs before the text: 0 for a top-level node, 1 for its child.
    int Level = 0;
    std::string Text;
    // These defaults must match the values AppendNodeLine leaves out, because a line without
    // brackets keeps them when it is read.
    int ImageIndex = 0, SelectedIndex = 0, StateIndex = -1;
};

namespace {

// Upper-case digits for AppendEscaped; HexDigit reads either case.
const char kHex[] = "0123456789ABCDEF";

// Keeps one node on one line. A TAB or line break inside the text is escaped, since raw ones mark
// the level, the index part and the end of the line. Empty text becomes \e, because a line of
// nothing but TABs counts as blank and the node would be lost on reading.
void AppendEscaped(std::string& out, const std::string& text) {
    if (text.empty()) {
        out += "\\e";
        return;
    }
    // Unsigned, so that bytes from 0x80 up pass through unchanged. As negative chars they would
    // pass the test for control characters and index kHex below its start.
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    // Byte 0x1B gives 0x1B >> 4 = 1 and 0x1B & 15 = 11, written as \x1B.
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

void AppendNodeLine(std::string& out, const TTreeNode& node) {
    out.append(static_cast<std::size_t>(node.Level()), '\t');
    AppendEscaped(out, std::string(node.Text()));
    // The indexes are written as a group of three or not at all. A level 1 node "Ann" with indexes
    // 3, 4 and -1 becomes TAB, Ann, TAB, [3,4,-1]; with 0, 0 and -1 the line ends after Ann.
    if (node.ImageIndex() != 0 || node.SelectedIndex() != 0 || node.StateIndex() != -1) {
        out += "\t[";
        out += std::to_string(node.ImageIndex());
        out += ',';
        out += std::to_string(node.SelectedIndex());
        out += ',';
        out += std::to_string(node.StateIndex());
        out += ']';
    }
}

// Returns -1 for a character that is no hexadecimal digit, which Unescape takes as an error.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses the stream format line by line into Nodes, skipping blank lines.
// Raises EReadError with the reason and the line.
class TNodeParser {
public:
    TNodeParser(std::string who, std::string file) : FWho(std::move(who)), FFile(std::move(file)) {}

    // Adds one node, or raises before Nodes and FPrevLevel change. lineNo is used in error
    // messages alone, so the caller must count blank lines too.
    void Line(std::string_view line, int lineNo) {
        FLineNo = lineNo;
        // Accepts CR LF line ends. A carriage return that belongs to the text is stored as \r, so
        // a raw one here is not content.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t level = 0;
        while (level < line.size() && line[level] == '\t') ++level;
        // FPrevLevel stays as it was, so a blank line between a parent and its child does no harm.
        if (level == line.size()) return;  // blank
        TTreeNodeLine node;
        // After a node at level 2, levels 0 to 3 are accepted. ReplaceNodes relies on this check
        // when it looks up the parent without testing the index.
        if (level > static_cast<std::size_t>(FPrevLevel + 1))
            Fail("the node is at level " + std::to_string(level) + " after a node at level " +
                 std::to_string(FPrevLevel) + "; a node can be at most one level deeper than the node before it");
        node.Level = static_cast<int>(level);
        std::string_view rest = line.substr(level);
        // The level loop has used up the leading TABs, so a raw TAB found here ends the text. With
        // none, substr takes the whole rest and the indexes keep their defaults.
        std::size_t tab = rest.find('\t');
        Unescape(rest.substr(0, tab), node.Text);
        if (tab != std::string_view::npos) ParseIndexes(rest.substr(tab + 1), node);
        FPrevLevel = node.Level;
        Nodes.push_back(std::move(node));
    }

    std::vector<TTreeNodeLine> Nodes;

private:
    [[noreturn]] void Fail(const std::string& reason) const {
        throw EReadError("Tree view " + FWho + ": " + reason, FFile, FLineNo);
    }

    // The reverse of AppendEscaped. An unknown or cut-off escape raises instead of being kept as
    // it stands.
    void Unescape(std::string_view s, std::string& out) const {
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i == s.size()) Fail("a backslash ends the text; write \\\\ for a backslash");
            switch (s[i]) {
                case '\\': out += '\\'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                // Adds nothing, so a text of \e alone reads back as empty.
                case 'e': break;
                case 'x': {
                    // The size is tested before each digit is read, so a text that ends in \x or
                    // \x1 fails cleanly with -1.
                    int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
                    int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
                    if (hi < 0 || lo < 0) Fail("\\x must be followed by two hexadecimal digits");
                    out += static_cast<char>(hi * 16 + lo);
                    // Moves to the second digit; the loop's own ++i then steps past it.
                    i += 2;
                    break;
                }
                default: Fail(std::string("unknown escape \\") + s[i] + " in the text");
            }
        }
    }

    // Needs exactly three numbers in brackets: [3,4,-1] sets ImageIndex 3, SelectedIndex 4 and
    // StateIndex -1.
    void ParseIndexes(std::string_view s, TTreeNodeLine& node) const {
        const char* bad =
            "after the text's TAB only the image indexes may follow, as [ImageIndex,SelectedIndex,StateIndex]";
        if (s.size() < 2 || s.front() != '[' || s.back() != ']') Fail(bad);
        s = s.substr(1, s.size() - 2);
        int* fields[] = {&node.ImageIndex, &node.SelectedIndex, &node.StateIndex};
        for (int f = 0; f < 3; ++f) {
            // The last field takes all that is left. In [1,2,3,4] it is "3,4", where from_chars
            // stops at the comma and the ptr test below refuses it.
            std::size_t end = f < 2 ? s.find(',') : s.size();
            if (end == std::string_view::npos) Fail(bad);
            std::string_view num = s.substr(0, end);
            int value = 0;
            auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
            // from_chars skips no blanks and takes no plus sign, so " 3" and "+3" are refused, as
            // are numbers too large for an int.
            if (num.empty() || ec != std::errc() || ptr != num.data() + num.size())
                Fail("image index '" + std::string(num) + "' is not a whole number in the range of an integer");
            *fields[f] = value;
            s = f < 2 ? s.substr(end + 1) : std::string_view();
        }
    }

    std::string FWho, FFile;
    int FLineNo = 0;
    // Starts at -1 so that the first node can only be at level 0.
    int FPrevLevel = -1;
};

}  // namespace

// ------------------------------------------------------------- streams ---

std::vector<std::string> TCustomTreeView::SaveToLines() const {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(FItems->Count()));
    // The walk must give a parent before its children, since the reader finds a node's parent
    // among the lines above it.
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) {
        std::string line;
        AppendNodeLine(line, *n);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Builds the whole text first and hands it over in one write, with a line feed after the last node
// too.
void TCustomTreeView::SaveToStream(TStream& stream) const {
    std::string out;
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) {
        AppendNodeLine(out, *n);
        out += '\n';
    }
    stream.WriteString(out);
}

// Goes through memory, so the nodes are all formatted before the file is written.
void TCustomTreeView::SaveToFile(const std::string& fileName) const {
    TMemoryStream m;
    SaveToStream(m);
    m.SaveToFile(fileName);
}

// Replaces every node by the parsed ones. The old nodes' deletion events run
// first; an error from them is raised again once the new nodes are all in
// place, so the tree ends fully loaded either way.
void TCustomTreeView::ReplaceNodes(std::vector<TTreeNodeLine>& nodes) {
    TTreeNodes& items = *FItems;
    // Clear's error is held back and the insertion loop catches its own, so EndUpdate follows this
    // call on either path.
    items.BeginUpdate();
    std::exception_ptr error;
    try {
        items.Clear();
    } catch (...) {
        error = std::current_exception();
    }
    std::vector<TTreeNode*> last;  // the latest node of each level
    try {
        for (TTreeNodeLine& line : nodes) {
            // After a node at level L, last holds L + 1 entries. For levels 0, 1, 2, 1 the fourth
            // node takes last[0] as its parent; the resize to 1 then drops the old level 1 and 2
            // entries before the node is pushed.
            TTreeNode* parent = line.Level == 0 ? items.FRoot : last[static_cast<std::size_t>(line.Level - 1)];
            TTreeNode* node = items.InsertNode(
                parent, nullptr, {line.Text, nullptr, line.ImageIndex, line.SelectedIndex, line.StateIndex});
            last.resize(static_cast<std::size_t>(line.Level));
            last.push_back(node);
        }
    } catch (...) {
        // The nodes inserted so far stay in the tree. This error is the one raised, even if Clear
        // left one in error.
        items.EndUpdate();
        throw;
    }
    items.EndUpdate();
    if (error) std::rethrow_exception(error);
}

// Parses all the text before ReplaceNodes touches the tree, so a malformed line raises EReadError
// and leaves the old nodes in place.
void TCustomTreeView::LoadText(std::string_view text, const std::string& fileName) {
    FItems->CheckChangeable();
    TNodeParser parser(DisplayName(), fileName);
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line needs no line feed, and a closing one adds no extra line: for "a\n" pos
        // becomes 2, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        parser.Line(text.substr(pos, end - pos), ++lineNo);
        pos = end + 1;
    }
    ReplaceNodes(parser.Nodes);
}

void TCustomTreeView::LoadFromStream(TStream& stream) {
    std::string text = stream.ReadRest();
    // A stream has no file name, so errors carry an empty one.
    LoadText(text, {});
}

void TCustomTreeView::LoadFromFile(const std::string& fileName) {
    TMemoryStream m;
    m.LoadFromFile(fileName);
    LoadText(m.Data(), fileName);
}

void TCustomTreeView::LoadFromLines(const std::vector<std::string>& lines) {
    FItems->CheckChangeable();
    TNodeParser parser(DisplayName(), {});
    int lineNo = 0;
    for (const std::string& line : lines) {
        ++lineNo;
        // LoadText splits at line feeds, but here one could arrive inside an item, and Unescape
        // would let it into the node's text unnoticed.
        if (line.find('\n') != std::string::npos)
            throw EReadError("Tree view " + DisplayName() + ": a node line holds a line break", {}, lineNo);
        parser.Line(line, lineNo);
    }
    ReplaceNodes(parser.Nodes);
}

}  // namespace vcl
