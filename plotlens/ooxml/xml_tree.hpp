#pragma once
// A small namespace-aware element tree built with expat, and the path queries of the chart reader.
// Semantics follow the host's element tree: text is the character data before the first child
// (comments and processing instructions skipped without ending it), matches come in the order the
// host's path engine yields them.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plotlens::ooxml {

// The reader's prefix map: c, a, xdr, r, pr -> their ECMA-376 transitional namespace names.
struct Namespaces {
    std::vector<std::pair<std::string, std::string>> entries;
    // The namespace name of prefix, or nullptr when the map lacks it.
    const std::string* uri(std::string_view prefix) const;
};
const Namespaces& chart_namespaces();

inline constexpr std::string_view NS_C = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view NS_XDR =
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
inline constexpr std::string_view NS_R =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view NS_PR = "http://schemas.openxmlformats.org/package/2006/relationships";

// Names are views into the owning document's table of names, each distinct name stored once;
// values and texts view the document's character arena.
struct Attribute {
    std::string_view ns;     // empty for an unprefixed attribute
    std::string_view local;
    std::string_view value;
};

struct Element {
    std::string_view ns;     // namespace name, empty when none
    std::string_view local;
    bool has_text = false;
    std::string_view text;   // character data before the first child element
    std::span<const Attribute> attributes;  // document order
    std::span<const Element* const> children;  // views the owning document's arena
    // Every element below this one in document order (views the document's order list), so that
    // a descendant query is a plain scan.
    std::span<const Element* const> descendants;
};

// Objects of one kind in blocks that are never moved or resized; a run taken at once is contiguous.
template <class T, size_t Block>
class Arena {
public:
    T* take(size_t n) {
        if (n > left_) {
            size_t size = std::max(Block, n);
            // Not zeroed first: a slot is written when it is taken (a block of pointers stays
            // untouched beyond what a part uses).
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(size));
            free_ = blocks_.back().get();
            left_ = size;
        }
        T* out = free_;
        free_ += n;
        left_ -= n;
        return out;
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    T* free_ = nullptr;
    size_t left_ = 0;
};

// The failure of one document: malformed XML, a limit breached, a DOCTYPE refused.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Upper bound of one parsed tree's memory; a larger document fails to parse.
inline constexpr size_t TREE_LIMIT = size_t{2} << 30;

// Fills map (byte -> code point, -1 for an undefined byte) for a single-byte encoding that the
// parser does not know itself; false when the name is unknown or not single-byte.
using EncodingTable = std::function<bool(const char* name, int (&map)[256])>;

class Document {
public:
    // Parses one XML document (encoding from its own declaration). Throws ParseError for malformed
    // XML, a DOCTYPE (package parts must not carry one), an unknown encoding or a tree whose
    // memory would pass limit bytes.
    static Document parse(std::string_view bytes, const EncodingTable& encodings = {},
                          size_t limit = TREE_LIMIT);
    const Element& root() const { return *root_; }

private:
    // Neither arenas nor deques move what they hold, so the views and pointers of the tree stay
    // valid when the document itself is moved.
    Arena<Element, 256> nodes_;
    Arena<Attribute, 256> attributes_;
    Arena<const Element*, 4096> children_;
    Arena<char, 4096> chars_;
    std::deque<std::string> names_;
    // All elements in document order; a vector's buffer survives the move of the document.
    std::vector<const Element*> order_;
    const Element* root_ = nullptr;
    friend struct TreeBuilder;
};

// All matches of path below e ("./a/b", ".//a", "a/b", ".//a/b"), prefixes through ns.
// An unknown prefix matches nothing; a path that is not of this form throws std::invalid_argument.
std::vector<const Element*> findall(const Element& e, std::string_view path,
                                    const Namespaces& ns = chart_namespaces());
// The first match, or nullptr.
const Element* find(const Element& e, std::string_view path, const Namespaces& ns = chart_namespaces());
// The unprefixed attribute's text, or nullptr when absent.
const std::string_view* get(const Element& e, std::string_view name);
// A namespace-qualified attribute's text, or nullptr (the r:id of a chart element).
const std::string_view* get_ns(const Element& e, std::string_view ns, std::string_view local);
// The element's text, or nullptr when it has none.
inline const std::string_view* text(const Element& e) { return e.has_text ? &e.text : nullptr; }

}  // namespace plotlens::ooxml
