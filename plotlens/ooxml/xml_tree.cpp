#include "plotlens/ooxml/xml_tree.hpp"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plotlens::ooxml {

const std::string* Namespaces::uri(std::string_view prefix) const {
    for (const auto& [p, u] : entries)
        if (p == prefix) return &u;
    return nullptr;
}

const Namespaces& chart_namespaces() {
    static const Namespaces ns{{{"c", std::string(NS_C)},
                                {"a", std::string(NS_A)},
                                {"xdr", std::string(NS_XDR)},
                                {"r", std::string(NS_R)},
                                {"pr", std::string(NS_PR)}}};
    return ns;
}

namespace {

// Separates namespace name and local name in expat's names; no XML 1.0 name or attribute value
// can hold U+0001.
constexpr char NS_SEP = '\x01';

struct ParserOwner {
    XML_Parser p;
    explicit ParserOwner(XML_Parser parser) : p(parser) {}
    ~ParserOwner() {
        if (p) XML_ParserFree(p);
    }
    ParserOwner(const ParserOwner&) = delete;
    ParserOwner& operator=(const ParserOwner&) = delete;
};

struct QName {
    std::string_view ns;
    std::string_view local;
};

// Names of one document differ in length or in their last bytes (the local name); equal hashes
// are still told apart by comparing the whole name.
inline uint64_t name_hash(std::string_view s) {
    uint64_t tail = 0;
    if (s.size() >= 8) std::memcpy(&tail, s.data() + s.size() - 8, 8);
    else std::memcpy(&tail, s.data(), s.size());
    uint64_t h = (tail ^ (uint64_t{s.size()} << 56)) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

// The distinct names of one document: open addressing in a power-of-two table, kept at most half
// full. Keys view the document's own copies.
class NameTable {
public:
    // Table bytes one name may hold: four slots, as the table is a quarter full after it grows.
    static constexpr size_t BYTES_PER_NAME =
        4 * (2 * sizeof(uint64_t) + sizeof(std::string_view) + sizeof(QName));

    static constexpr size_t INITIAL_SLOTS = 256;

    template <class Store>
    QName intern(std::string_view raw, Store&& store) {
        // Sized for the hundred-odd names of a chart part, so that it seldom grows.
        if (slots_.empty()) slots_.resize(INITIAL_SLOTS);
        uint64_t h = name_hash(raw);
        size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used) break;
            if (slot.hash == h && slot.key == raw) return slot.name;
        }
        std::string_view kept = store(raw);
        QName q;
        size_t sep = kept.find(NS_SEP);
        if (sep == std::string_view::npos) {
            q.local = kept;
        } else {
            q.ns = kept.substr(0, sep);
            q.local = kept.substr(sep + 1);
        }
        if (2 * (count_ + 1) > slots_.size()) grow();
        place(Slot{true, h, kept, q});
        ++count_;
        return q;
    }

private:
    struct Slot {
        bool used = false;
        uint64_t hash = 0;
        std::string_view key;
        QName name;
    };
    void place(const Slot& s) {
        size_t mask = slots_.size() - 1;
        size_t i = s.hash & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = s;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.used) place(s);
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
};

}  // namespace

struct TreeBuilder {
    Document doc;
    std::vector<Element*> stack;
    XML_Parser parser = nullptr;
    const EncodingTable* encodings = nullptr;
    std::string failure;  // set when a handler stopped the parser
    size_t used = 0;
    size_t limit = TREE_LIMIT;
    NameTable names;

    // A chart part repeats a few dozen names thousands of times: each is split and stored once,
    // its copy and table slots charged to the tree, as a part of distinct names grows it.
    QName intern(std::string_view name) {
        return names.intern(name, [this](std::string_view raw) -> std::string_view {
            charge(sizeof(std::string) + raw.size() + NameTable::BYTES_PER_NAME);
            return doc.names_.emplace_back(raw);
        });
    }

    // The children gathered so far of each open element, by depth; reused from one element to
    // the next, and copied into the arena when the element ends.
    std::vector<std::vector<const Element*>> pending;
    // Per element of doc.order_, the index past its last descendant, set when it ends; and the
    // order index of each open element.
    std::vector<size_t> ends;
    std::vector<size_t> open_index;
    // The lengths of the current start tag's attribute names and values, measured once.
    std::vector<std::pair<size_t, size_t>> att_sizes;
    // The text of the one element still gathering it (the innermost open one, before its first
    // child): expat hands it over in pieces, and the arena keeps it in one run once it is whole.
    std::string text_pieces;
    Element* text_owner = nullptr;
    size_t text_pieces_charged = 0;  // the most the gathering buffer has held: charged once

    std::string_view keep_chars(const char* s, size_t n) {
        if (n == 0) return {};
        char* out = doc.chars_.take(n);
        std::memcpy(out, s, n);
        return {out, n};
    }

    void end_text() {
        if (!text_owner) return;
        text_owner->text = keep_chars(text_pieces.data(), text_pieces.size());
        text_owner = nullptr;
        text_pieces.clear();
    }

    // Bytes one element costs beyond its own record and names: its children-list slot and its
    // pending slot, its order-list slot, end index and open index, with vector growth doubling
    // the last three.
    static constexpr size_t PER_ELEMENT_LISTS =
        sizeof(void*) * 2 + 2 * (sizeof(void*) + 2 * sizeof(size_t));

    std::span<const Element* const> keep_children(const std::vector<const Element*>& list) {
        if (list.empty()) return {};
        const Element** out = doc.children_.take(list.size());
        std::copy(list.begin(), list.end(), out);
        return {out, list.size()};
    }

    bool charge(size_t bytes) {
        used += bytes;
        if (used <= limit) return true;
        stop("document too large");
        return false;
    }

    void stop(std::string why) {
        if (failure.empty()) failure = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    static void on_start(void* self_, const XML_Char* name, const XML_Char** atts) {
        auto* self = static_cast<TreeBuilder*>(self_);
        if (!self->failure.empty()) return;
        self->end_text();
        QName q = self->intern(std::string_view(name));
        auto& sizes = self->att_sizes;
        sizes.clear();
        // Charged before the element is stored: a refused one is not linked into the tree.
        size_t cost = sizeof(Element) + PER_ELEMENT_LISTS + q.ns.size() + q.local.size();
        for (size_t i = 0; atts[2 * i]; ++i) {
            sizes.emplace_back(std::strlen(atts[2 * i]), std::strlen(atts[2 * i + 1]));
            cost += sizeof(Attribute) + sizes.back().first + sizes.back().second;
        }
        size_t count = sizes.size();
        if (!self->charge(cost)) return;
        Element* raw = self->doc.nodes_.take(1);
        raw->ns = q.ns;
        raw->local = q.local;
        if (count) {
            Attribute* list = self->doc.attributes_.take(count);
            for (size_t i = 0; i < count; ++i) {
                QName aq = self->intern(std::string_view(atts[2 * i], sizes[i].first));
                list[i].ns = aq.ns;
                list[i].local = aq.local;
                list[i].value = self->keep_chars(atts[2 * i + 1], sizes[i].second);
            }
            raw->attributes = {list, count};
        }
        if (self->stack.empty())
            self->doc.root_ = raw;
        else
            self->pending[self->stack.size() - 1].push_back(raw);
        self->open_index.push_back(self->doc.order_.size());
        self->doc.order_.push_back(raw);
        self->ends.push_back(0);
        self->stack.push_back(raw);
        if (self->pending.size() < self->stack.size()) self->pending.emplace_back();
        self->pending[self->stack.size() - 1].clear();
    }

    static void on_end(void* self_, const XML_Char*) {
        auto* self = static_cast<TreeBuilder*>(self_);
        if (!self->failure.empty() || self->stack.empty()) return;
        self->end_text();
        self->stack.back()->children = self->keep_children(self->pending[self->stack.size() - 1]);
        self->stack.pop_back();
        self->ends[self->open_index.back()] = self->doc.order_.size();
        self->open_index.pop_back();
    }

    // Only the data before an element's first child is its text; comments and processing
    // instructions have no handler, so they neither end nor join it.
    static void on_data(void* self_, const XML_Char* s, int len) {
        auto* self = static_cast<TreeBuilder*>(self_);
        if (!self->failure.empty() || self->stack.empty() || len <= 0) return;
        Element* top = self->stack.back();
        if (!self->pending[self->stack.size() - 1].empty()) return;
        // The arena copy is charged per text; the buffer, reused from one text to the next, by its most.
        size_t gathered = self->text_pieces.size() + static_cast<size_t>(len);
        size_t growth = gathered > self->text_pieces_charged ? gathered - self->text_pieces_charged : 0;
        if (!self->charge(static_cast<size_t>(len) + growth)) return;
        self->text_pieces_charged += growth;
        top->has_text = true;
        self->text_owner = top;
        self->text_pieces.append(s, static_cast<size_t>(len));
    }

    // Package parts must not carry a document type declaration; refusing it also keeps every
    // entity declaration and external subset out.
    static void on_doctype(void* self_, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<TreeBuilder*>(self_)->stop("document type declaration not allowed");
    }

    static int on_unknown_encoding(void* self_, const XML_Char* name, XML_Encoding* info) {
        auto* self = static_cast<TreeBuilder*>(self_);
        if (!self->encodings || !*self->encodings) return XML_STATUS_ERROR;
        int map[256];
        if (!(*self->encodings)(name, map)) return XML_STATUS_ERROR;
        for (int i = 0; i < 256; ++i) info->map[i] = map[i];
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }
};

Document Document::parse(std::string_view bytes, const EncodingTable& encodings, size_t limit) {
    TreeBuilder b;
    b.limit = limit;
    ParserOwner owner(XML_ParserCreateNS(nullptr, NS_SEP));
    if (!owner.p) throw ParseError("out of memory");
    b.parser = owner.p;
    b.encodings = &encodings;
    XML_SetUserData(owner.p, &b);
    XML_SetElementHandler(owner.p, &TreeBuilder::on_start, &TreeBuilder::on_end);
    XML_SetCharacterDataHandler(owner.p, &TreeBuilder::on_data);
    XML_SetStartDoctypeDeclHandler(owner.p, &TreeBuilder::on_doctype);
    XML_SetUnknownEncodingHandler(owner.p, &TreeBuilder::on_unknown_encoding, &b);
    XML_SetParamEntityParsing(owner.p, XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in slices so that sizes beyond int range stay exact.
    constexpr size_t SLICE = size_t{1} << 24;
    size_t pos = 0;
    XML_Status st = XML_STATUS_OK;
    do {
        size_t n = std::min(SLICE, bytes.size() - pos);
        bool last = pos + n == bytes.size();
        st = XML_Parse(owner.p, bytes.data() + pos, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        pos += n;
        if (st != XML_STATUS_OK || last) break;
    } while (true);

    auto where = [&] {
        return ": line " + std::to_string(XML_GetCurrentLineNumber(owner.p)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(owner.p));
    };
    if (!b.failure.empty()) throw ParseError(b.failure + where());
    if (st != XML_STATUS_OK) throw ParseError(XML_ErrorString(XML_GetErrorCode(owner.p)) + where());
    if (!b.doc.root_) throw ParseError("no element found" + where());
    // The order list no longer grows: each element's descendants are the run after it.
    const Element* const* order = b.doc.order_.data();
    for (size_t i = 0; i < b.doc.order_.size(); ++i)
        const_cast<Element*>(order[i])->descendants = {order + i + 1, b.ends[i] - (i + 1)};
    return std::move(b.doc);
}

namespace {

struct Step {
    bool descendant = false;  // ".//name": any depth below, the context itself excluded
    bool any = false;         // "*"
    bool unmatched = false;   // an unknown prefix: the step matches nothing
    std::string_view ns;      // views the path or the prefix map, which outlive the query
    std::string_view local;
};

bool matches(const Step& s, const Element& e) {
    if (s.unmatched) return false;
    if (s.any) return true;
    return e.local == s.local && e.ns == s.ns;
}

Step parse_name(std::string_view tok, bool descendant, const Namespaces& ns, std::string_view path) {
    Step s;
    s.descendant = descendant;
    if (tok.empty()) throw std::invalid_argument("bad path: " + std::string(path));
    if (tok == "*") {
        s.any = true;
        return s;
    }
    if (tok.front() == '{') {
        auto close = tok.find('}');
        if (close == std::string_view::npos) throw std::invalid_argument("bad path: " + std::string(path));
        s.ns = tok.substr(1, close - 1);
        s.local = tok.substr(close + 1);
        return s;
    }
    auto colon = tok.find(':');
    if (colon == std::string_view::npos) {
        s.local = tok;
        return s;
    }
    const std::string* uri = ns.uri(tok.substr(0, colon));
    if (!uri) s.unmatched = true;
    else s.ns = *uri;
    s.local = tok.substr(colon + 1);
    return s;
}

// "./a/b", ".//a", "a/b", "a//b" -> steps; "." alone selects the element itself.
std::vector<Step> compile(std::string_view path, const Namespaces& ns) {
    auto bad = [&] { return std::invalid_argument("bad path: " + std::string(path)); };
    if (path.empty() || path.front() == '/') throw bad();
    // A leading "." is the element itself; without it the first step is a child step written
    // without its "/".
    bool self_first = path.front() == '.' && (path.size() == 1 || path[1] == '/');
    std::string_view rest = self_first ? path.substr(1) : path;
    bool slash_due = self_first;
    std::vector<Step> steps;
    size_t pos = 0;
    while (pos < rest.size()) {
        bool descendant = false;
        if (slash_due) {
            if (rest[pos] != '/') throw bad();
            descendant = pos + 1 < rest.size() && rest[pos + 1] == '/';
            pos += descendant ? 2 : 1;
        }
        slash_due = true;
        // A "{namespace name}" may itself hold "/".
        size_t from = pos;
        if (from < rest.size() && rest[from] == '{') {
            from = rest.find('}', from);
            if (from == std::string_view::npos) throw bad();
        }
        size_t end = rest.find('/', from);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view tok(rest.data() + pos, end - pos);
        if (tok.empty() || (tok == "." && descendant)) throw bad();
        if (tok != ".") steps.push_back(parse_name(tok, descendant, ns, path));
        pos = end;
    }
    return steps;
}

// Matches of one step below ctx, in document order, handed to fn until it returns false.
template <class F>
void each_match(const Step& s, const Element& ctx, F&& fn) {
    if (s.unmatched) return;
    for (const Element* c : s.descendant ? ctx.descendants : ctx.children)
        if (matches(s, *c) && !fn(c)) return;
}

// Each step maps every element of the previous result, in order, to its matches; results are not
// merged, which gives the host's order (".//a/b" lists the b of each a in turn).
std::vector<const Element*> run_all(const Element& e, const std::vector<Step>& steps) {
    std::vector<const Element*> result{&e};
    std::vector<const Element*> next;
    for (const Step& s : steps) {
        next.clear();
        for (const Element* ctx : result)
            each_match(s, *ctx, [&](const Element* m) {
                next.push_back(m);
                return true;
            });
        result.swap(next);
        if (result.empty()) break;
    }
    return result;
}

// The first element of run_all's list without building it: that list runs in the order of the
// choices made at each step, so a depth-first search in document order meets its head first.
const Element* run_first(const Element& ctx, std::span<const Step> steps) {
    if (steps.empty()) return &ctx;
    const Element* found = nullptr;
    each_match(steps.front(), ctx, [&](const Element* m) {
        found = run_first(*m, steps.subspan(1));
        return found == nullptr;
    });
    return found;
}

}  // namespace

std::vector<const Element*> findall(const Element& e, std::string_view path, const Namespaces& ns) {
    return run_all(e, compile(path, ns));
}

const Element* find(const Element& e, std::string_view path, const Namespaces& ns) {
    return run_first(e, compile(path, ns));
}

const std::string_view* get(const Element& e, std::string_view name) {
    for (const auto& a : e.attributes)
        if (a.ns.empty() && a.local == name) return &a.value;
    return nullptr;
}

const std::string_view* get_ns(const Element& e, std::string_view ns, std::string_view local) {
    for (const auto& a : e.attributes)
        if (a.ns == ns && a.local == local) return &a.value;
    return nullptr;
}

}  // namespace plotlens::ooxml
