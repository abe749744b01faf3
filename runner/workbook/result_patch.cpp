// The cached-result patch: fresh results of formula cells copied from a recalculated copy, full calc forced.
#include "runner/workbook/result_patch.hpp"

#include <expat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>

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

// What the patch reads of a recalculated cell: the text of its first v child and its t attribute.
struct CalcCell {
    bool found = false;
    std::string v;
    bool has_t = false;
    std::string t;
};

using CalcIndex = std::unordered_map<std::string_view, CalcCell>;

// Reads the cells of a recalculated part with expat (namespace processing on) into the index, for the
// references the index already holds: every c element of the main namespace with such an r, wherever it
// stands, with the text directly inside its first v child (up to that v's first child element) and its t
// attribute; a later cell of the same reference wins. Nothing of the part is kept beyond that. False when
// the part is not well-formed or has a DOCTYPE (its entities would read otherwise than in the tree).
class CalcScan {
public:
    explicit CalcScan(CalcIndex* index) : index_(index) {}

    bool run(const std::string& xml) {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> p(XML_ParserCreateNS(nullptr, sep),
                                                                                  XML_ParserFree);
        if (!p) throw std::bad_alloc();
        parser_ = p.get();
        XML_SetUserData(parser_, this);
        if (index_) {
            XML_SetElementHandler(parser_, &CalcScan::on_start, &CalcScan::on_end);
            XML_SetCharacterDataHandler(parser_, &CalcScan::on_text);
        }
        XML_SetStartDoctypeDeclHandler(parser_, &CalcScan::on_doctype);
        constexpr std::size_t piece = 1 << 24;
        for (std::size_t at = 0;; at += piece) {
            std::size_t n = std::min(piece, xml.size() - at);
            bool last = at + n == xml.size();
            if (XML_Parse(parser_, xml.data() + at, static_cast<int>(n), last) != XML_STATUS_OK || doctype_)
                return false;
            if (last) return true;
        }
    }

private:
    static constexpr char sep = '\x01';
    static constexpr std::string_view cell_name = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "c";
    static constexpr std::string_view value_name = "http://schemas.openxmlformats.org/spreadsheetml/2006/main\x01" "v";

    // One open element: an indexed cell, the first v of an indexed cell (still taking text or not), or other.
    struct Frame {
        enum Kind { other, cell, value } kind;
        CalcCell* target = nullptr;
        bool taking = false, has_v = false;
    };

    void start(const XML_Char* name, const XML_Char** atts) {
        if (!stack_.empty() && stack_.back().kind == Frame::value) stack_.back().taking = false;
        std::string_view n(name);
        if (n == cell_name) {
            const char *r = nullptr, *t = nullptr;
            for (auto a = atts; *a; a += 2) {
                std::string_view an(a[0]);
                if (an == "r" && !r) r = a[1];
                else if (an == "t" && !t) t = a[1];
            }
            if (r && *r) {
                auto it = index_->find(r);
                if (it != index_->end()) {
                    CalcCell& c = it->second;
                    c = {true, {}, t != nullptr, t ? t : ""};
                    stack_.push_back({Frame::cell, &c});
                    return;
                }
            }
        } else if (n == value_name && !stack_.empty() && stack_.back().kind == Frame::cell && !stack_.back().has_v) {
            stack_.back().has_v = true;
            stack_.push_back({Frame::value, stack_.back().target, true});
            return;
        }
        stack_.push_back({Frame::other});
    }

    void text(const XML_Char* s, int len) {
        if (stack_.empty() || stack_.back().kind != Frame::value || !stack_.back().taking) return;
        stack_.back().target->v.append(s, static_cast<std::size_t>(len));
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        static_cast<CalcScan*>(ud)->start(name, atts);
    }
    static void on_end(void* ud, const XML_Char*) { static_cast<CalcScan*>(ud)->stack_.pop_back(); }
    static void on_text(void* ud, const XML_Char* s, int len) { static_cast<CalcScan*>(ud)->text(s, len); }
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* self = static_cast<CalcScan*>(ud);
        self->doctype_ = true;
        XML_StopParser(self->parser_, XML_FALSE);
    }

    CalcIndex* index_;
    XML_Parser parser_ = nullptr;
    bool doctype_ = false;
    std::vector<Frame> stack_;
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
// formula cells as the tree does: every c element of the main namespace with a non-empty r and a direct f
// child, wherever it stands. Scanning, it collects their references. Splicing, it holds the bytes of one
// cell with a fresh result at a time and passes every other byte on as it stands; a formula cell gets the
// same changes the tree path makes (its first v added after its first f, its text replaced or the v
// removed, t set, added after the last attribute, or removed), written into the cell's own bytes.
class ResultSplicer {
public:
    // index null: a scan into refs; otherwise a splice of the index's results into out.
    ResultSplicer(const CalcIndex* index, std::deque<std::string>* refs, PartWriter* out)
        : index_(index), refs_(refs), out_(out), parser_(XML_ParserCreateNS(nullptr, sep)) {
        if (!parser_) throw std::bad_alloc();
        XML_SetReturnNSTriplet(parser_, 1);
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &ResultSplicer::on_start, &ResultSplicer::on_end);
        XML_SetCharacterDataHandler(parser_, &ResultSplicer::on_text);
        // Everything else (comments, instructions, blanks around the root) only settles the bytes before it.
        XML_SetDefaultHandlerExpand(parser_, &ResultSplicer::on_other);
        XML_SetStartDoctypeDeclHandler(parser_, &ResultSplicer::on_doctype);
        XML_SetXmlDeclHandler(parser_, &ResultSplicer::on_decl);
    }
    ~ResultSplicer() { XML_ParserFree(parser_); }
    ResultSplicer(const ResultSplicer&) = delete;
    ResultSplicer& operator=(const ResultSplicer&) = delete;

    // False once the splice is given up.
    bool feed(const char* p, std::size_t n, bool final) {
        if (given_up_) return false;
        if (fed_ == 0 && n > 0 && !plain_start(p, n)) return give_up();
        if (out_) held_.append(p, n);
        fed_ += n;
        if (XML_Parse(parser_, p, static_cast<int>(n), final) != XML_STATUS_OK || given_up_) return give_up();
        if (!out_) return true;
        emit(final ? fed_ : in_cell_ ? cell_begin_ : settled_);
        held_.erase(0, static_cast<std::size_t>(emitted_ - held_from_));
        held_from_ = emitted_;
        return true;
    }

    bool given_up() const { return given_up_; }
    bool changed() const { return changed_; }

private:
    static constexpr char sep = '\x01';

    // UTF-8 (with or without its byte-order mark) is the one encoding the spliced values are written in.
    static bool plain_start(const char* p, std::size_t n) {
        auto b = static_cast<unsigned char>(p[0]);
        if (n > 1 && p[1] == '\0') return false;
        return b == '<' || b == 0xEF || b == ' ' || b == '\t' || b == '\r' || b == '\n';
    }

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

    void emit(std::uint64_t upto) {
        if (upto <= emitted_) return;
        out_->write(held_.data() + (emitted_ - held_from_), static_cast<std::size_t>(upto - emitted_));
        emitted_ = upto;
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
        if (main && n.local == "c")
            for (auto a = atts; *a; a += 2) {
                std::string_view an(a[0]);
                if (an == "r" && !r) r = a[1];
                else if (an == "t" && !t) t = a[1];
            }
        bool cell = r && *r;
        if (in_cell_) {
            // Only the tree can say what a cell inside a cell holds.
            if (cell && (!index_ || candidate(r))) return void(give_up());
            if (depth_ == cell_depth_ + 1) {
                child_ = Child::other;
                if (main && n.local == "f" && !has_f_) {
                    has_f_ = true;
                    child_ = Child::f;
                } else if (main && n.local == "v" && !has_v_) {
                    has_v_ = true;
                    child_ = Child::v;
                    taking_ = true;
                    v_begin_ = begin;
                    v_tag_end_ = end;
                    v_qname_ = n.prefix.empty() ? "v" : std::string(n.prefix) + ":v";
                    v_text_.clear();
                }
            } else if (depth_ == cell_depth_ + 2 && child_ == Child::v) {
                taking_ = false;  // the text of v ends at its first child element
            }
            return;
        }
        if (!cell) return;
        calc_ = nullptr;
        if (index_ && !(calc_ = candidate(r))) return;
        in_cell_ = true;
        cell_depth_ = depth_;
        cell_begin_ = begin;
        cell_tag_end_ = end;
        cell_prefix_ = n.prefix;
        cell_r_ = r;
        has_t_ = t != nullptr;
        t_ = t ? t : "";
        has_f_ = has_v_ = taking_ = false;
        child_ = Child::other;
        if (out_) emit(begin);
    }

    const CalcCell* candidate(const char* r) const {
        auto it = index_->find(r);
        return it != index_->end() && it->second.found ? &it->second : nullptr;
    }

    void end() {
        std::uint64_t begin = event_begin(), end = event_end();
        settled_ = std::max(settled_, end);
        if (in_cell_) {
            if (depth_ == cell_depth_ + 1) {
                if (child_ == Child::f) f_end_ = end;
                if (child_ == Child::v) {
                    v_close_begin_ = begin;
                    v_close_end_ = end;
                    taking_ = false;
                }
                child_ = Child::other;
            } else if (depth_ == cell_depth_) {
                in_cell_ = false;
                finish_cell(end);
            }
        }
        --depth_;
    }

    void finish_cell(std::uint64_t cell_end) {
        if (!has_f_) return;
        if (!index_) {
            refs_->push_back(cell_r_);
            return;
        }
        struct Edit {
            std::uint64_t from, to;
            std::string text;
        };
        std::vector<Edit> edits;
        const CalcCell& calc = *calc_;
        if (calc.v.empty()) {
            if (has_v_) edits.push_back({v_begin_, v_close_end_, {}});
        } else {
            std::string_view tag(held_.data() + (cell_begin_ - held_from_),
                                 static_cast<std::size_t>(cell_tag_end_ - cell_begin_));
            std::size_t after_last = 0;
            auto raw_t = find_attribute(tag, "t", after_last);
            if (!calc.has_t && has_t_ && raw_t) {
                edits.push_back({cell_begin_ + raw_t->from, cell_begin_ + raw_t->value_to + 1, {}});
            } else if (calc.has_t && (!has_t_ || t_ != calc.t)) {
                Edit e{cell_begin_ + after_last, cell_begin_ + after_last, {}};
                char quote = '"';
                if (has_t_ && raw_t) {
                    e = {cell_begin_ + raw_t->value_from, cell_begin_ + raw_t->value_to, {}};
                    quote = raw_t->quote;
                } else {
                    e.text = " t=\"";
                }
                append_attribute_value(e.text, calc.t, quote);
                if (!has_t_) e.text += '"';
                edits.push_back(std::move(e));
            }
            if (!has_v_) {
                std::string v = cell_prefix_.empty() ? "v" : cell_prefix_ + ":v";
                Edit e{f_end_, f_end_, "<" + v + ">"};
                append_text(e.text, calc.v);
                e.text += "</" + v + ">";
                edits.push_back(std::move(e));
            } else if (v_text_ != calc.v) {
                if (v_close_end_ == v_close_begin_) {
                    // <v/>: an element with content takes its place.
                    Edit e{v_begin_, v_tag_end_, "<" + v_qname_ + ">"};
                    append_text(e.text, calc.v);
                    e.text += "</" + v_qname_ + ">";
                    edits.push_back(std::move(e));
                } else {
                    Edit e{v_tag_end_, v_close_begin_, {}};
                    append_text(e.text, calc.v);
                    edits.push_back(std::move(e));
                }
            }
        }
        if (edits.empty()) return;
        changed_ = true;
        if (!out_) return;
        for (const auto& e : edits) {
            emit(e.from);
            out_->write(e.text.data(), e.text.size());
            emitted_ = e.to;
        }
        emit(cell_end);
    }

    static void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
        static_cast<ResultSplicer*>(ud)->start(name, atts);
    }
    static void on_end(void* ud, const XML_Char*) { static_cast<ResultSplicer*>(ud)->end(); }
    static void on_text(void* ud, const XML_Char* s, int len) {
        auto* self = static_cast<ResultSplicer*>(ud);
        self->settled_ = std::max(self->settled_, self->event_end());
        if (self->in_cell_ && self->taking_ && self->depth_ == self->cell_depth_ + 1)
            self->v_text_.append(s, static_cast<std::size_t>(len));
    }
    static void on_other(void* ud, const XML_Char*, int) {
        auto* self = static_cast<ResultSplicer*>(ud);
        self->settled_ = std::max(self->settled_, self->event_end());
    }
    // A DOCTYPE's entities read otherwise than in the tree.
    static void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<ResultSplicer*>(ud)->give_up();
    }
    static void on_decl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
        auto* self = static_cast<ResultSplicer*>(ud);
        self->settled_ = std::max(self->settled_, self->event_end());
        if (!encoding) return;
        std::string e(encoding);
        for (auto& c : e) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (e != "utf-8") self->give_up();
    }

    const CalcIndex* index_;
    std::deque<std::string>* refs_;
    PartWriter* out_;
    XML_Parser parser_;
    bool given_up_ = false, changed_ = false;

    int depth_ = 0;
    std::uint64_t settled_ = 0;  // end of the last event: no cell can begin before it

    // The cell being read: its start tag, its first f and first v children.
    enum class Child { other, f, v };
    bool in_cell_ = false, has_t_ = false, has_f_ = false, has_v_ = false, taking_ = false;
    int cell_depth_ = 0;
    Child child_ = Child::other;
    const CalcCell* calc_ = nullptr;
    std::uint64_t cell_begin_ = 0, cell_tag_end_ = 0, f_end_ = 0;
    std::uint64_t v_begin_ = 0, v_tag_end_ = 0, v_close_begin_ = 0, v_close_end_ = 0;
    std::string cell_prefix_, cell_r_, t_, v_qname_, v_text_;

    std::string held_;  // input bytes from held_from_ on
    std::uint64_t held_from_ = 0, emitted_ = 0, fed_ = 0;
};

// Streams the part through the splicer; false when it gave up or the part could not be read (the tree
// path reads it again and raises the reader's error). The writer's own failures are raised.
bool run_splicer(ResultSplicer& splicer, const Package& pkg, const std::string& part_name) {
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
// name: the office numbers its parts by tab position, chart sheets included, so part names do not match.
std::vector<std::pair<std::string, std::string>> pair_sheet_parts(const Package& patched,
                                                                  const Package& recalculated) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!patched.has(workbook_part) || !patched.has(workbook_rels)) {
        // Without a sheet list the parts can only be paired by name.
        for (const auto& n : patched.names())
            if (n.starts_with("xl/worksheets/sheet") && n.ends_with(".xml") && recalculated.has(n))
                pairs.emplace_back(n, n);
        return pairs;
    }
    auto ours = workbook_sheets(patched);
    auto theirs = workbook_sheets(recalculated);
    std::set<std::string> done;
    for (const auto& n : patched.names()) {
        if (!is_sheet_part(n) || done.count(n)) continue;
        for (const auto& sh : ours) {
            if (sh.part != n) continue;
            for (const auto& other : theirs)
                if (other.name == sh.name) {
                    if (is_sheet_part(other.part) && recalculated.has(other.part)) pairs.emplace_back(n, other.part);
                    break;
                }
            break;
        }
        done.insert(n);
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
    sheet.part = load_part(std::move(bytes), part_name);  // the part's bytes become the tree's own
    MainCells is_cell;
    for_each_element(sheet.part->root(), [&](pugi::xml_node cell) {
        if (!is_cell(cell)) return;
        std::string_view r = cell.attribute("r").value();
        if (!r.empty() && child_in(cell, ns_main, "f")) sheet.formulas.emplace_back(r, cell);
    });
    return sheet;
}

std::optional<std::string> finish_sheet(PreparedSheet& sheet, const std::string& recalculated,
                                        const std::string& part_name) {
    auto& formulas = sheet.formulas;
    auto& part = sheet.part;
    // The recalculated part is only read: a scan takes what the formula cells need without building its tree.
    CalcIndex calc_cells;
    for (const auto& [r, cell] : formulas) calc_cells.emplace(r, CalcCell());
    if (!CalcScan(&calc_cells).run(recalculated)) {
        auto calc_part = load_part(recalculated, part_name);  // the parser's error for bad XML
        for (auto& [r, c] : calc_cells) c = CalcCell();
        MainCells is_calc_cell;
        for_each_element(calc_part->root(), [&](pugi::xml_node c) {
            if (!is_calc_cell(c)) return;
            auto it = calc_cells.find(c.attribute("r").value());
            if (it == calc_cells.end()) return;
            auto v = child_in(c, ns_main, "v");
            auto t = c.attribute("t");
            it->second = {true, v ? text_of(v) : std::string(), bool(t), t.value()};
        });
    }
    bool changed = false;
    for (auto& [r, cell] : formulas) {
        const CalcCell& calc = calc_cells[r];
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
        if (!CalcScan(nullptr).run(recalculated)) load_part(recalculated, part_name);
        throw;
    }
    return finish_sheet(sheet, recalculated, part_name);
}

std::optional<FormulaRefs> scan_formula_refs(const Package& pkg, const std::string& part_name) {
    FormulaRefs out;
    ResultSplicer scan(nullptr, &out.refs, nullptr);
    if (!run_splicer(scan, pkg, part_name)) return std::nullopt;
    return out;
}

SplicedSheet splice_sheet_results(const Package& pkg, const std::string& part_name, const FormulaRefs& formulas,
                                  const std::string& recalculated) {
    CalcIndex calc_cells;
    for (const auto& r : formulas.refs) calc_cells.emplace(r, CalcCell());
    // A recalculated part the scan cannot read is the tree path's to report.
    if (!CalcScan(&calc_cells).run(recalculated)) return {};
    // Without a fresh result the part keeps its bytes: no need to read it again.
    bool any = false;
    for (const auto& [r, c] : calc_cells) any = any || c.found;
    if (!any) return {true, std::nullopt};
    PartWriter out;
    ResultSplicer splicer(&calc_cells, nullptr, &out);
    if (!run_splicer(splicer, pkg, part_name)) return {};
    if (!splicer.changed()) return {true, std::nullopt};
    return {true, out.finish(part_name)};
}

}  // namespace runner::workbook
