// Splicing edits into a worksheet part as it streams: only the edited rows are held, the rest is copied.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runner/workbook/expat_parser.hpp"
#include "runner/workbook/package.hpp"

namespace runner::workbook {

class SheetEditor;

// A worksheet part edited by splicing: the new part as a raw deflate stream in an unnamed temporary file.
struct StreamedSheet {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
    DeflatedPart part;  // part.data is file.get()
    bool formula_removed = false;
};

// The bytes of a new part deflated as they are written, on a worker thread, into an unnamed temporary file.
class PartWriter {
public:
    PartWriter();
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    void write(const char* p, std::size_t n);
    // The part as written, under part_name; the worker's error, if any, is raised here. Once only.
    StreamedSheet finish(const std::string& part_name);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Edits the rows first_row..last_row of the worksheet part part_name through edit, which sees a worksheet
// holding only those rows (and the namespace declarations of the part's root) and applies the same rules
// as on the whole tree; rows and cells without r are numbered as readers number them, the rows before
// included. Every byte outside those rows is copied unchanged, but for the ref of a dimension before
// sheetData that grows over the edited cells (SheetEditor::finish): when it is read, long before the rows,
// edit runs once more on an editor that only notes the cells it sets. The part is never held whole: it is
// inflated, scanned and deflated in pieces. nullopt when the part's layout is one a splice cannot be sure of (rows
// out of order or with an r other than digits, a cell whose own r names another row than the one holding
// it, anything but rows and blanks in sheetData, namespace declarations on sheetData, the dimension, a row
// or a formula cell, a DOCTYPE, comments or processing instructions, an encoding other than UTF-8, XML that
// is not well-formed, an overwritten shared-formula anchor whose group has a member in the rows before, or
// an array formula or data table anchored below the top of a range that reaches the edited rows): the
// caller then edits the whole tree, which raises that layout's own errors. A shared formula whose anchor
// the edit overwrites moves to its group's next cell even when that lies below the edited rows, and an
// array formula or data table anchored above them still refuses an edit of part of it. An error of edit is
// raised only once the whole part has proved sound.
// What is held grows with the edited rows alone (long blank runs between them go to a spill file); past
// max_part_size held, pkg.too_large(part_name) is raised.
std::optional<StreamedSheet> stream_edit_sheet(const Package& pkg, const std::string& part_name,
                                               std::int64_t first_row, std::int64_t last_row,
                                               const std::function<void(SheetEditor&)>& edit);

}  // namespace runner::workbook
