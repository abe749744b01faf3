#pragma once
// Read-only access to a ZIP package, with the host's rules for entry names, and the package's
// rules for part names.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;

namespace plotlens::ooxml {

// The largest inflated size of one part; a larger part is refused before it is inflated.
inline constexpr size_t PART_LIMIT = size_t{256} << 20;

// A failure of the archive or of one of its entries.
struct ZipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ZipReader {
public:
    // Opens the archive at path (file system bytes) for reading. Throws ZipError when it is not a
    // readable ZIP archive or an entry flagged UTF-8 has a name that is not UTF-8.
    explicit ZipReader(const std::string& path);
    // The same over an open file descriptor, which the reader owns from then on (closed also
    // when this throws).
    explicit ZipReader(int fd);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Entry names in archive order as UTF-8: UTF-8 when flagged so, code page 437 otherwise, cut
    // at a NUL. A repeated name is listed each time.
    const std::vector<std::string>& names() const { return names_; }
    bool contains(std::string_view name) const { return index_.count(std::string(name)) != 0; }
    // The inflated bytes of the last entry of that name, CRC checked. Throws ZipError when the
    // name is missing, the entry cannot be read or would inflate beyond limit.
    std::string read(std::string_view name, size_t limit = PART_LIMIT) const;

private:
    void list_names();
    zip* za_ = nullptr;
    std::vector<std::string> names_;
    std::unordered_map<std::string, unsigned long long> index_;
};

// Decodes an entry name as the host does: bytes flagged UTF-8 must be strict UTF-8 (else
// ZipError), other bytes are code page 437; the name ends at its first NUL.
std::string decode_entry_name(std::string_view raw, bool utf8_flag);

// Where the relationships of a part live: "<folder>/_rels/<name>.rels" ("_rels/<name>.rels" for
// a part at the root).
std::string rels_part_name(std::string_view part);

// The part name that a relationship target of a part in folder names: relative targets joined to
// the folder, "/"-rooted ones taken from the package root; "." pieces and repeated "/" dropped,
// ".." pieces consumed (never above the root). Pure text, no file system.
std::string resolve_target(std::string_view folder, std::string_view target);

// The folder of a part name: everything before its last "/" (empty for a root part).
std::string_view part_folder(std::string_view part);

}  // namespace plotlens::ooxml
