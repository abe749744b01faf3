// The cached-result patch: fresh results of formula cells copied from a recalculated copy, full calc forced.
#include "runner/workbook/result_patch.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "runner/workbook/a1_refs.hpp"
#include "runner/workbook/workbook_parts.hpp"

namespace runner::workbook {
namespace {

// Visits every element below root (root included) in document order.
template <class F>
void for_each_element(pugi::xml_node root, F&& fn) {
    pugi::xml_node n = root;
    while (n) {
        if (n.type() == pugi::node_element) fn(n);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) n = n.parent();
        if (n == root) break;
        n = n.next_sibling();
    }
}

// Whether an element is a cell (c in the main namespace). Cells of one row share their parent and, without
// declarations of their own, the namespace of their prefix: the answer is remembered per parent and prefix.
class MainCells {
public:
    bool operator()(pugi::xml_node n) {
        if (n.type() != pugi::node_element) return false;
        std::string_view name(n.name());
        std::string_view local = local_name(n.name());
        if (local != "c") return false;
        std::string_view prefix = name.substr(0, name.size() - local.size());
        for (auto a : n.attributes())
            if (std::string_view(a.name()).starts_with("xmlns")) return is_element(n, ns_main, "c");
        if (n.parent() != parent_ || prefix != prefix_) {
            parent_ = n.parent();
            prefix_ = prefix;
            answer_ = is_element(n, ns_main, "c");
        }
        return answer_;
    }

private:
    pugi::xml_node parent_;
    std::string prefix_;
    bool answer_ = false;
};

// Calls fn(cell, ref) in document order for every cell of a part that has a place: each c of the main
// namespace with a non-empty r, wherever it stands, at that r; and each c of a row of sheetData without
// one at the place readers give it (SheetPlaces; the rows' r read as digits alone). ref lives for the call.
template <class F>
void each_placed_cell(pugi::xml_node root, F&& fn) {
    MainCells is_cell;
    pugi::xml_node data = child_in(root, ns_main, "sheetData"), row;
    SheetPlaces places;
    std::string place;
    for_each_element(root, [&](pugi::xml_node n) {
        if (n.parent() == data && is_element(n, ns_main, "row")) {
            row = n;
            auto r = n.attribute("r");
            places.row(bool(r), plain_number(r.value()));
            return;
        }
        if (!is_cell(n)) return;
        const char* r = n.attribute("r").value();
        if (n.parent() == row) {
            std::int64_t col = places.cell(r);
            if (!*r) {
                place = places.ref_at(col);
                if (!place.empty()) fn(n, std::string_view(place));
                return;
            }
        }
        if (*r) fn(n, std::string_view(r));
    });
}

// What the patch reads of a recalculated cell: the text of its first v child and its t attribute.
struct CalcCell {
    bool found = false;
    std::string v;
    bool has_t = false;
    std::string t;
};

// The formula cells' references, each with what the recalculated part holds for it. Every cell of the
// recalculated part is looked up and most are not formula cells: the references sit in one power-of-two
// table probed in line, with a hash cheap enough for their few bytes, and each slot keeps part of its
// reference's hash so that a miss seldom reads an entry.
class CalcIndex {
public:
    // For at most n references: the table stays at most half full.
    explicit CalcIndex(std::size_t n) {
        std::size_t size = 16;
        while (size < 2 * n) size *= 2;
        slots_.assign(size, Slot());
        entries_.reserve(n);
    }

    // A reference already held is kept once.
    void add(std::string_view r) {
        std::uint64_t h = hash(r);
        Slot& slot = probe(r, h);
        if (slot.entry) return;
        entries_.push_back({r, {}});
        slot = {static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(h >> 32)};
    }

    CalcCell* find(std::string_view r) {
        Slot& slot = probe(r, hash(r));
        return slot.entry ? &entries_[slot.entry - 1].second : nullptr;
    }

    // Every reference's cell back to not found.
    void clear_cells() {
        for (auto& e : entries_) e.second = CalcCell();
    }

private:
    struct Slot {
        std::uint32_t entry = 0;  // 0 for an empty slot, else an entry's index + 1
        std::uint32_t tag = 0;    // the high half of its reference's hash
    };

    static std::uint64_t hash(std::string_view r) {
        std::uint64_t h = 0xcbf29ce484222325u;
        for (unsigned char ch : r) h = (h ^ ch) * 0x100000001b3u;
        return h ^ (h >> 29);
    }

    Slot& probe(std::string_view r, std::uint64_t h) {
        std::size_t mask = slots_.size() - 1;
        auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.entry || (slot.tag == tag && entries_[slot.entry - 1].first == r)) return slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::pair<std::string_view, CalcCell>> entries_;
};

// Reads the cells of a recalculated part with expat (namespace processing on) into the index, for the
// references the index already holds: every c element of the main namespace with such an r, wherever it
// stands, or without r in a row of sheetData at the place readers give it, with the text directly inside
// its first v child (up to that v's first child element) and its t attribute; a later cell of the same
// reference wins. The part is fed in pieces as it is inflated and nothing of it is kept beyond that. The
// scan is given up when the part is not well-formed, has a DOCTYPE (its entities would read otherwise than
// in the tree) or runs past max_part_size.
class CalcScan {
public:
    explicit CalcScan(CalcIndex* index) : index_(index), parser_(sep) {
        XML_SetUserData(parser_, this);
        if (index_) {
            XML_SetElementHandler(parser_, &CalcScan::on_start, &CalcScan::on_end);
            XML_SetCharacterDataHandler(parser_, &CalcScan::on_text);
        }
        XML_SetStartDoctypeDeclHandler(parser_, &CalcScan::on_doctype);
    }

    // False once the scan is given up.
    bool feed(const char* p, std::size_t n, bool final) {
        if (given_up_) return false;
        fed_ += n;
        // A part the tree could not hold is the tree path's to refuse.
        if (fed_ > max_part_size) return give_up();
        if (XML_Parse(parser_, p, static_cast<int>(n), final) != XML_STATUS_OK || given_up_) return give_up();
        return true;
    }

    // The whole part at once, fed in pieces that fit expat's int lengths.
    bool run(const std::string& xml) {
        constexpr std::size_t piece = 1 << 24;
        for (std::size_t at = 0;; at += piece) {
            std::size_t n = std::min(piece, xml.size() - at);
            bool last = at + n == xml.size();
            if (!feed(xml.data() + at, n, last)) return false;
            if (last) return true;
        }
    }

    bool given_up() const { return given_up_; }

private:
    static constexpr char sep = '\x01';
    static constexpr char cell_name[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "c";
    static constexpr char value_name[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "v";
    static constexpr char data_name[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "sheetData";
    static constexpr char row_name[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "row";

    // One open element: an indexed cell, the first v of an indexed cell (still taking text or not), sheetData
    // or one of its rows, or other.
    struct Frame {
        enum Kind { other, cell, value, data, row } kind;
        CalcCell* target = nullptr;
        bool taking = false, has_v = false;
    };

    bool give_up() {
        if (!given_up_) {
            given_up_ = true;
            XML_StopParser(parser_, XML_FALSE);
        }
        return false;
    }

    void start(const XML_Char* name, const XML_Char** atts) {
        if (!stack_.empty() && stack_.back().kind == Frame::value) stack_.back().taking = false;
        std::size_t depth = stack_.size() + 1;  // the root's is 1
        // Names compared in place: every element of the part comes through here.
        if (std::strcmp(name, cell_name) == 0) {
            const char *r = nullptr, *t = nullptr;
            for (auto a = atts; *a; a += 2) {
                const char* an = a[0];
                if (an[0] == 'r' && !an[1] && !r) r = a[1];
                else if (an[0] == 't' && !an[1] && !t) t = a[1];
            }
            if (depth == 4 && in_row_) {
                std::int64_t col = places_.cell(r);
                if (!r || !*r) {
                    place_ = places_.ref_at(col);
                    r = place_.c_str();
                }
            }
            if (r && *r) {
                if (CalcCell* found = index_->find(r)) {
                    CalcCell& c = *found;
                    c = {true, {}, t != nullptr, t ? t : ""};
                    stack_.push_back({Frame::cell, &c});
                    return;
                }
            }
        } else if (std::strcmp(name, value_name) == 0 && !stack_.empty() && stack_.back().kind == Frame::cell &&
                   !stack_.back().has_v) {
            stack_.back().has_v = true;
            stack_.push_back({Frame::value, stack_.back().target, true});
            return;
        } else if (depth == 2 && !seen_data_ && std::strcmp(name, data_name) == 0) {
            seen_data_ = in_data_ = true;
            stack_.push_back({Frame::data});
            return;
        } else if (depth == 3 && in_data_ && std::strcmp(name, row_name) == 0) {
            const char* r = nullptr;
            for (auto a = atts; *a && !r; a += 2)
                if (a[0][0] == 'r' && !a[0][1]) r = a[1];
            places_.row(r != nullptr, r ? plain_number(r) : 0);
            in_row_ = true;
            stack_.push_back({Frame::row});
            return;
        }
        stack_.push_back({Frame::other});
    }

    void end() {
        if (stack_.back().kind == Frame::data) in_data_ = false;
        if (stack_.back().kind == Frame::row) in_row_ = false;
        stack_.pop_back();
    }

    void text(const XML_Char* s, int len) {
        if (stack_.empty() || stack_.back().kind != Frame::value || !stack_.back().taking) return;
        stack_.back().target->v.append(s, static_cast<std::size_t>(len));
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        static_cast<CalcScan*>(ud)->start(name, atts);
    }
    static void on_end(void* ud, const XML_Char*) { static_cast<CalcScan*>(ud)->end(); }
    static void on_text(void* ud, const XML_Char* s, int len) { static_cast<CalcScan*>(ud)->text(s, len); }
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<CalcScan*>(ud)->give_up();
    }

    CalcIndex* index_;
    ExpatParser parser_;
    bool given_up_ = false;
    std::uint64_t fed_ = 0;
    std::vector<Frame> stack_;
    bool seen_data_ = false, in_data_ = false, in_row_ = false;
    SheetPlaces places_;
    std::string place_;  // the reference of the current cell without r
};

// What the parser reads back as the value itself: text of a spliced v, and a t value inside its quotes.
void append_text(std::string& out, std::string_view s) {
    for (char ch : s) {
        if (ch == '&') out += "&amp;";
        else if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else if (ch == '\r') out += "&#13;";  // a literal one would read back as a line feed
        else out += ch;
    }
}

void append_attribute_value(std::string& out, std::string_view s, char quote) {
    for (char ch : s) {
        if (ch == '&') out += "&amp;";
        else if (ch == '<') out += "&lt;";
        else if (ch == quote) out += quote == '"' ? "&quot;" : "&apos;";
        // Literal blanks other than the space read back as spaces in an attribute.
        else if (ch == '\t') out += "&#9;";
        else if (ch == '\n') out += "&#10;";
        else if (ch == '\r') out += "&#13;";
        else out += ch;
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an attribute stands in the bytes of a start tag the parser has accepted: from the blank before its
// name to the end of its value's closing quote, and the value between the quotes.
struct RawAttribute {
    std::size_t from = 0, value_from = 0, value_to = 0;
    char quote = '"';
};

// The attribute of that qualified name in tag, and in after_last where the last attribute (or the name)
// ends.
std::optional<RawAttribute> find_attribute(std::string_view tag, std::string_view name, std::size_t& after_last) {
    std::size_t i = 1;
    while (i < tag.size() && !is_blank(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
    after_last = i;
    std::optional<RawAttribute> found;
    for (;;) {
        std::size_t from = i;
        while (i < tag.size() && is_blank(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') return found;
        std::size_t name_from = i;
        while (i < tag.size() && !is_blank(tag[i]) && tag[i] != '=') ++i;
        std::string_view an = tag.substr(name_from, i - name_from);
        while (i < tag.size() && tag[i] != '"' && tag[i] != '\'') ++i;
        if (i >= tag.size()) return found;
        char quote = tag[i];
        std::size_t value_from = ++i;
        while (i < tag.size() && tag[i] != quote) ++i;
        if (an == name && !found) found = RawAttribute{from, value_from, i, quote};
        after_last = ++i;
    }
}

// One pass over a worksheet part as it is inflated, with expat (namespace processing on), finding the
// formula cells as the tree does: every c element of the main namespace with a direct f child and a place
// (a non-empty r, wherever it stands, or for a cell of a row of sheetData the place readers give it). Of each it notes where its start tag, its first f and its first v stand, so
// that the fresh results can later be written into the part's own bytes without reading it again. Only
// the bytes of the cell being read are held.
class FormulaScan {
public:
    explicit FormulaScan(std::deque<FormulaCell>* cells) : cells_(cells), parser_(sep) {
        XML_SetReturnNSTriplet(parser_, 1);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &FormulaScan::on_start, &FormulaScan::on_end);
        XML_SetCharacterDataHandler(parser_, &FormulaScan::on_text);
        // Everything else (comments, instructions, blanks around the root) only settles the bytes before it.
        XML_SetDefaultHandlerExpand(parser_, &FormulaScan::on_other);
        XML_SetStartDoctypeDeclHandler(parser_, &FormulaScan::on_doctype);
        XML_SetXmlDeclHandler(parser_, &FormulaScan::on_decl);
    }

    // False once the scan is given up.
    bool feed(const char* p, std::size_t n, bool final) {
        if (given_up_) return false;
        if (fed_ == 0 && n > 0 && !utf8_part_start(p, n)) return give_up();
        held_.append(p, n);
        fed_ += n;
        // A part the tree could not hold is the tree path's to refuse.
        if (fed_ > max_part_size) return give_up();
        if (XML_Parse(parser_, p, static_cast<int>(n), final) != XML_STATUS_OK || given_up_) return give_up();
        std::uint64_t keep = in_cell_ ? cell_begin_ : settled_;
        held_.erase(0, static_cast<std::size_t>(keep - held_from_));
        held_from_ = keep;
        return true;
    }

    bool given_up() const { return given_up_; }
    std::uint64_t size() const { return fed_; }

private:
    static constexpr char sep = '\x01';

    bool give_up() {
        if (!given_up_) {
            given_up_ = true;
            XML_StopParser(parser_, XML_FALSE);
        }
        return false;
    }

    std::uint64_t event_begin() const { return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)); }
    std::uint64_t event_end() const {
        return event_begin() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_));
    }

    // The parts of a name as expat reports it: namespace, local name, prefix.
    struct Name {
        std::string_view ns, local, prefix;
    };
    static Name split(std::string_view n) {
        Name out;
        auto a = n.find(sep);
        if (a == n.npos) {
            out.local = n;
            return out;
        }
        out.ns = n.substr(0, a);
        auto b = n.find(sep, a + 1);
        out.local = n.substr(a + 1, b == n.npos ? n.npos : b - a - 1);
        if (b != n.npos) out.prefix = n.substr(b + 1);
        return out;
    }

    void start(const XML_Char* name, const XML_Char** atts) {
        ++depth_;
        std::uint64_t begin = event_begin(), end = event_end();
        settled_ = end;
        Name n = split(name);
        bool main = n.ns == ns_main;
        const char *r = nullptr, *t = nullptr;
        bool is_c = main && n.local == "c";
        if (is_c || (depth_ == 3 && in_data_ && main && n.local == "row"))
            for (auto a = atts; *a; a += 2) {
                std::string_view an(a[0]);
                if (an == "r" && !r) r = a[1];
                else if (an == "t" && !t) t = a[1];
            }
        if (depth_ == 2 && !seen_data_ && main && n.local == "sheetData") {
            seen_data_ = in_data_ = true;
        } else if (depth_ == 3 && in_data_ && main && n.local == "row") {
            places_.row(r != nullptr, r ? plain_number(r) : 0);
            in_row_ = true;
            return;
        }
        if (is_c && depth_ == 4 && in_row_) {
            std::int64_t col = places_.cell(r);
            if (!r || !*r) {
                place_ = places_.ref_at(col);
                r = place_.c_str();
            }
        }
        bool cell = r && *r;
        if (in_cell_) {
            // Only the tree can say what a cell inside a cell holds.
            if (cell) return void(give_up());
            if (depth_ == cell_depth_ + 1) {
                child_ = Child::other;
                if (main && n.local == "f" && !has_f_) {
                    has_f_ = true;
                    child_ = Child::f;
                } else if (main && n.local == "v" && !c_.has_v) {
                    c_.has_v = true;
                    child_ = Child::v;
                    taking_ = true;
                    c_.v_begin = begin;
                    c_.v_tag_end = end;
                    c_.v_name = n.prefix.empty() ? "v" : std::string(n.prefix) + ":v";
                }
            } else if (depth_ == cell_depth_ + 2 && child_ == Child::v) {
                taking_ = false;  // the text of v ends at its first child element
            }
            return;
        }
        if (!cell) return;
        in_cell_ = true;
        cell_depth_ = depth_;
        cell_begin_ = begin;
        cell_tag_end_ = end;
        c_ = FormulaCell();
        c_.r = r;
        c_.prefix = n.prefix;
        c_.begin = begin;
        c_.has_t = t != nullptr;
        if (t) c_.t = t;
        has_f_ = taking_ = false;
        child_ = Child::other;
    }

    void end() {
        std::uint64_t begin = event_begin(), end = event_end();
        settled_ = std::max(settled_, end);
        if (depth_ == 3) in_row_ = false;
        if (depth_ == 2) in_data_ = false;
        if (in_cell_) {
            if (depth_ == cell_depth_ + 1) {
                if (child_ == Child::f) c_.f_end = end;
                if (child_ == Child::v) {
                    c_.v_close_begin = begin;
                    c_.v_close_end = end;
                    taking_ = false;
                }
                child_ = Child::other;
            } else if (depth_ == cell_depth_) {
                in_cell_ = false;
                if (has_f_) finish_cell();
            }
        }
        --depth_;
    }

    void finish_cell() {
        std::string_view tag(held_.data() + (cell_begin_ - held_from_),
                             static_cast<std::size_t>(cell_tag_end_ - cell_begin_));
        std::size_t after_last = 0;
        auto raw_t = find_attribute(tag, "t", after_last);
        if (c_.has_t && !raw_t) return void(give_up());
        c_.attrs_end = cell_begin_ + after_last;
        if (raw_t) {
            c_.t_from = cell_begin_ + raw_t->from;
            c_.t_value_from = cell_begin_ + raw_t->value_from;
            c_.t_value_to = cell_begin_ + raw_t->value_to;
            c_.t_quote = raw_t->quote;
        }
        cells_->push_back(std::move(c_));
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        static_cast<FormulaScan*>(ud)->start(name, atts);
    }
    static void on_end(void* ud, const XML_Char*) { static_cast<FormulaScan*>(ud)->end(); }
    static void on_text(void* ud, const XML_Char* s, int len) {
        auto* self = static_cast<FormulaScan*>(ud);
        self->settled_ = std::max(self->settled_, self->event_end());
        if (self->in_cell_ && self->taking_ && self->depth_ == self->cell_depth_ + 1)
            self->c_.v_text.append(s, static_cast<std::size_t>(len));
    }
    static void on_other(void* ud, const XML_Char*, int) {
        auto* self = static_cast<FormulaScan*>(ud);
        self->settled_ = std::max(self->settled_, self->event_end());
    }
    // A DOCTYPE's entities read otherwise than in the tree.
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<FormulaScan*>(ud)->give_up();
    }
    static void on_decl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
        auto* self = static_cast<FormulaScan*>(ud);
        self->settled_ = std::max(self->settled_, self->event_end());
        if (!utf8_encoding(encoding)) self->give_up();
    }

    std::deque<FormulaCell>* cells_;
    ExpatParser parser_;
    bool given_up_ = false;

    int depth_ = 0;
    std::uint64_t settled_ = 0;  // end of the last event: no cell can begin before it
    bool seen_data_ = false, in_data_ = false, in_row_ = false;
    SheetPlaces places_;
    std::string place_;  // the reference of the current cell without r

    // The cell being read: its start tag, its first f and first v children.
    enum class Child { other, f, v };
    bool in_cell_ = false, has_f_ = false, taking_ = false;
    int cell_depth_ = 0;
    Child child_ = Child::other;
    std::uint64_t cell_begin_ = 0, cell_tag_end_ = 0;
    FormulaCell c_;

    std::string held_;  // input bytes from held_from_ on
    std::uint64_t held_from_ = 0, fed_ = 0;
};

// A change to a part's bytes: [from, to) replaced by text.
struct Edit {
    std::uint64_t from, to;
    std::string text;
};

// The changes the tree path makes to a formula cell with a fresh result, in the cell's own bytes: its
// first v removed when the result is empty; otherwise t set, added after the last attribute or removed,
// and the v added after the first f or its text replaced.
void cell_edits(const FormulaCell& c, const CalcCell& calc, std::vector<Edit>& edits) {
    if (calc.v.empty()) {
        if (c.has_v) edits.push_back({c.v_begin, c.v_close_end, {}});
        return;
    }
    if (!calc.has_t && c.has_t) {
        edits.push_back({c.t_from, c.t_value_to + 1, {}});
    } else if (calc.has_t && (!c.has_t || c.t != calc.t)) {
        if (c.has_t) {
            Edit e{c.t_value_from, c.t_value_to, {}};
            append_attribute_value(e.text, calc.t, c.t_quote);
            edits.push_back(std::move(e));
        } else {
            Edit e{c.attrs_end, c.attrs_end, " t=\""};
            append_attribute_value(e.text, calc.t, '"');
            e.text += '"';
            edits.push_back(std::move(e));
        }
    }
    if (!c.has_v) {
        std::string v = c.prefix.empty() ? "v" : c.prefix + ":v";
        Edit e{c.f_end, c.f_end, "<" + v + ">"};
        append_text(e.text, calc.v);
        e.text += "</" + v + ">";
        edits.push_back(std::move(e));
    } else if (c.v_text != calc.v) {
        if (c.v_close_end == c.v_close_begin) {
            // <v/>: an element with content takes its place.
            Edit e{c.v_begin, c.v_tag_end, "<" + c.v_name + ">"};
            append_text(e.text, calc.v);
            e.text += "</" + c.v_name + ">";
            edits.push_back(std::move(e));
        } else {
            Edit e{c.v_tag_end, c.v_close_begin, {}};
            append_text(e.text, calc.v);
            edits.push_back(std::move(e));
        }
    }
}

// Streams the part through the scan; false when it gave up or the part could not be read (the tree path
// reads it again and raises the reader's error).
template <class Scan>
bool run_scan(Scan& splicer, const Package& pkg, const std::string& part_name) {
    std::exception_ptr fault;
    try {
        pkg.stream(part_name, [&](const char* p, std::size_t n) {
            try {
                return splicer.feed(p, n, false);
            } catch (...) {
                fault = std::current_exception();
                return false;
            }
        });
    } catch (const std::runtime_error&) {
        if (fault) std::rethrow_exception(fault);
        return false;
    }
    if (fault) std::rethrow_exception(fault);
    if (!splicer.given_up()) splicer.feed("", 0, true);
    return !splicer.given_up();
}

}  // namespace

// Pairs each worksheet part of the patched package with the recalculated part of the sheet of the same
// name: the office numbers its parts by tab position, chart sheets included, and puts them all in
// xl/worksheets/, so part names do not match.
std::vector<std::pair<std::string, std::string>> pair_sheet_parts(const Package& patched,
                                                                  const Package& recalculated) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!has_sheet_list(patched)) {
        // Without a sheet list the parts can only be paired by name.
        for (const auto& n : worksheet_parts(patched))
            if (recalculated.has(n)) pairs.emplace_back(n, n);
        return pairs;
    }
    auto ours = workbook_sheets(patched);
    auto theirs = workbook_sheets(recalculated);
    auto named = [](const std::vector<SheetEntry>& sheets, const std::string& name) -> const SheetEntry* {
        for (const auto& sh : sheets)
            if (sh.name == name) return &sh;
        return nullptr;
    };
    for (const SheetEntry* sh : worksheet_entries(patched, ours)) {
        const SheetEntry* other = named(theirs, sh->name);
        if (!other) {
            // The office renames a sheet whose name clashes with its own (sheet1 becomes "sheet1 -1"): the
            // sheet at the same place stands for it only when no sheet of ours has its name and no sheet
            // was added or lost.
            auto at = static_cast<std::size_t>(sh - ours.data());
            if (ours.size() != theirs.size() || named(ours, theirs[at].name))
                throw std::runtime_error("Sheet not found in the office's recalculated copy: " + sh->name);
            other = &theirs[at];
        }
        if (other->type == worksheet_type && recalculated.has(other->part)) pairs.emplace_back(sh->part, other->part);
    }
    return pairs;
}

std::string force_full_calc(const std::string& workbook_xml) {
    auto part = load_part(workbook_xml, workbook_part);
    auto root = part->root();
    auto calc = child_in(root, ns_main, "calcPr");
    if (!calc) {
        // The schema's order of the workbook's children after calcPr.
        static const char* const later[] = {"oleSize",        "customWorkbookViews", "pivotCaches",
                                            "smartTagPr",     "smartTagTypes",       "webPublishing",
                                            "fileRecoveryPr", "webPublishObjects",   "extLst"};
        pugi::xml_node before;
        for (auto c = root.first_child(); c && !before; c = c.next_sibling())
            for (const char* l : later)
                if (is_element(c, ns_main, l)) {
                    before = c;
                    break;
                }
        calc = add_main_element(root, "calcPr", before);
    }
    static const std::pair<const char*, const char*> settings[] = {
        {"calcMode", "auto"},     {"fullCalcOnLoad", "1"}, {"forceFullCalc", "1"},
        {"calcOnSave", "1"},      {"calcCompleted", "0"},  {"calcId", "0"}};
    for (const auto& [k, v] : settings) {
        auto a = calc.attribute(k);
        if (!a) a = calc.append_attribute(k);
        a.set_value(v);
    }
    return save_part(*part);
}

PreparedSheet prepare_sheet(std::string bytes, const std::string& part_name) {
    PreparedSheet sheet;
    // The part's bytes become the tree's own. The office reads nothing of a sheet with an unbound prefix,
    // so its results would stay stale: such a part is refused, as the scan gives it up.
    sheet.part = load_part(std::move(bytes), part_name, XmlRules::namespaces);
    each_placed_cell(sheet.part->root(), [&](pugi::xml_node cell, std::string_view r) {
        if (!child_in(cell, ns_main, "f")) return;
        if (!*cell.attribute("r").value()) r = sheet.places.emplace_back(r);
        sheet.formulas.emplace_back(r, cell);
    });
    return sheet;
}

std::optional<std::string> finish_sheet(PreparedSheet& sheet, const std::string& recalculated,
                                        const std::string& part_name) {
    auto& formulas = sheet.formulas;
    auto& part = sheet.part;
    // The recalculated part is only read: a scan takes what the formula cells need without building its tree.
    CalcIndex calc_cells(formulas.size());
    for (const auto& [r, cell] : formulas) calc_cells.add(r);
    if (!CalcScan(&calc_cells).run(recalculated)) {
        auto calc_part = load_part(recalculated, part_name, XmlRules::namespaces);  // the parser's error
        calc_cells.clear_cells();
        each_placed_cell(calc_part->root(), [&](pugi::xml_node c, std::string_view r) {
            CalcCell* found = calc_cells.find(r);
            if (!found) return;
            auto v = child_in(c, ns_main, "v");
            auto t = c.attribute("t");
            *found = {true, v ? text_of(v) : std::string(), bool(t), t.value()};
        });
    }
    bool changed = false;
    for (auto& [r, cell] : formulas) {
        const CalcCell& calc = *calc_cells.find(r);
        if (!calc.found) continue;
        auto f = child_in(cell, ns_main, "f");
        auto v = child_in(cell, ns_main, "v");
        const std::string& fresh = calc.v;
        if (fresh.empty()) {
            if (v) {
                cell.remove_child(v);
                changed = true;
            }
            continue;
        }
        if (!v) {
            v = add_main_element(cell, "v", f.next_sibling());
            changed = true;
        }
        if (text_of(v) != fresh) {
            set_text(v, fresh);
            changed = true;
        }
        auto t = cell.attribute("t");
        if (!calc.has_t && t) {
            cell.remove_attribute(t);
            changed = true;
        } else if (calc.has_t && (!t || t.value() != calc.t)) {
            if (!t) t = cell.append_attribute("t");
            t.set_value(calc.t.c_str());
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return save_part(*part);
}

std::optional<std::string> patch_sheet_results(std::string part_bytes, const std::string& recalculated,
                                               const std::string& part_name) {
    PreparedSheet sheet;
    try {
        sheet = prepare_sheet(std::move(part_bytes), part_name);
    } catch (const std::runtime_error&) {
        // The recalculated part's errors come first, as when it is the first one read.
        if (!CalcScan(nullptr).run(recalculated)) load_part(recalculated, part_name, XmlRules::namespaces);
        throw;
    }
    return finish_sheet(sheet, recalculated, part_name);
}

std::optional<FormulaRefs> scan_formula_refs(const Package& pkg, const std::string& part_name) {
    FormulaRefs out;
    FormulaScan scan(&out.cells);
    if (!run_scan(scan, pkg, part_name)) return std::nullopt;
    out.size = scan.size();
    return out;
}

SplicedSheet splice_sheet_results(const Package& pkg, const std::string& part_name, const FormulaRefs& formulas,
                                  const Package& recalculated, const std::string& calc_part) {
    CalcIndex calc_cells(formulas.cells.size());
    for (const auto& c : formulas.cells) calc_cells.add(c.r);
    // A recalculated part the scan cannot read is the tree path's to read whole and report.
    CalcScan calc(&calc_cells);
    if (!run_scan(calc, recalculated, calc_part)) return {};
    std::vector<Edit> edits;
    for (const auto& c : formulas.cells) {
        const CalcCell& calc = *calc_cells.find(c.r);
        if (calc.found) cell_edits(c, calc, edits);
    }
    if (edits.empty()) return {true, std::nullopt};  // the part keeps its bytes
    // The part is copied as it is inflated, each change written in place of the bytes it replaces.
    PartWriter out;
    std::uint64_t at = 0, skip_to = 0;
    std::size_t next = 0;
    std::exception_ptr fault;
    try {
        pkg.stream(part_name, [&](const char* p, std::size_t n) {
            try {
                std::uint64_t end = at + n;
                for (std::uint64_t cur = at; cur < end;) {
                    if (cur < skip_to) {
                        cur = std::min(skip_to, end);
                    } else if (next < edits.size() && edits[next].from < end) {
                        const Edit& e = edits[next++];
                        out.write(p + (cur - at), static_cast<std::size_t>(e.from - cur));
                        out.write(e.text.data(), e.text.size());
                        cur = e.from;
                        skip_to = e.to;
                    } else {
                        out.write(p + (cur - at), static_cast<std::size_t>(end - cur));
                        cur = end;
                    }
                }
                at = end;
                return true;
            } catch (...) {
                fault = std::current_exception();
                return false;
            }
        });
    } catch (const std::runtime_error&) {
        if (fault) std::rethrow_exception(fault);
        return {};
    }
    if (fault) std::rethrow_exception(fault);
    // The part read now must be the one the scan read.
    if (at != formulas.size || next != edits.size()) return {};
    return {true, out.finish(part_name)};
}

}  // namespace runner::workbook
