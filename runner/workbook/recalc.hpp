// vexaRecalc and vexaRecalcFormulas: the private work directory and the office round trip.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "runner/workbook/temp_files.hpp"

namespace runner::workbook {

// vexaRecalc: recalculates input_path through soffice in place; returns the input path. refuse_unread_workbook's
// and refuse_malformed_parts' errors before the office runs for a workbook whose sheets the office cannot read.
std::string recalc_workbook(const std::string& input_path);
// vexaRecalcFormulas: patches fresh cached results into output_path (default: the input itself);
// Package's error naming the input for a file that is not a ZIP archive, refuse_other_main_part's and refuse_non_transitional's errors, and bad_part_xml for a workbook part or
// relationships not well-formed, before the office runs; bad_part_xml for a worksheet once it has run (even
// when the office failed); pair_sheet_parts' error for a sheet the office's copy has no counterpart of.
std::string recalc_formulas_patch(const std::string& input_path,
                                  const std::optional<std::string>& output_path);

// The recalculation directory of one call, and the fresh one it owns where it made one (removed with its
// contents when the object goes), else null.
struct RecalcWorkDir {
    std::filesystem::path path;
    std::unique_ptr<TempDir> fresh;
};

// The recalculation directory: tallyhub_lo_recalc_py under $TEMP (the working directory when TEMP is unset or
// empty), created with mode 0700; where that one is a symbolic link, not a directory, owned by another user, or
// writable by group or others, tallyhub_lo_recalc_py-<effective user id> beside it, checked alike; where that
// one fails a check too, a fresh private one beside them (tallyhub_lo_recalc_py-<effective user id>-XXXXXX,
// mode 0700). os_error naming the directory that cannot be made.
RecalcWorkDir recalc_work_dir();

}  // namespace runner::workbook
