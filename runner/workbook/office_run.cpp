// Runs of the office: a child with a fresh private profile that recalculates on load, and vexaStatus.
#include "runner/workbook/office_run.hpp"

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "runner/workbook/errors.hpp"
#include "runner/workbook/host_text.hpp"
#include "runner/workbook/office_install.hpp"
#include "runner/workbook/soffice_args.hpp"

namespace fs = std::filesystem;

namespace runner::workbook {
namespace {

// Recalculation on load is "never" for foreign files in a fresh profile: a stale cached result would
// come back unchanged. 0 means "always recalculate" for both OOXML and ODF documents.
constexpr const char* kRecalcProfile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\">"
    "<prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
    "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\">"
    "<prop oor:name=\"ODFRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
    "</oor:items>\n";

}  // namespace

ChildResult run_office(const std::vector<std::string>& cmd) {
    BackgroundRemoval removal;
    return run_office(cmd, removal);
}

ChildResult run_office(const std::vector<std::string>& cmd, BackgroundRemoval& removal) {
    auto profile = std::make_unique<TempDir>("vexa_office_profile_");
    ChildResult r;
    try {
        fs::create_directories(profile->path() / "user");
        {
            std::ofstream xcu(profile->path() / "user" / "registrymodifications.xcu", std::ios::binary);
            xcu << kRecalcProfile;
            if (!xcu.flush()) throw os_error(EIO, (profile->path() / "user").string());
        }
        // The office's own temporary files go inside the profile too: an office ended mid-work (a signal
        // to the runner) cannot remove them, and they must not stay in the user's temporary directory.
        fs::create_directories(profile->path() / "tmp");
        r = run_hidden(cmd, {"UserInstallation=" + file_url(profile->path()),
                             "TMPDIR=" + (profile->path() / "tmp").string()});
    } catch (...) {
        removal.remove(std::move(profile));
        throw;
    }
    // The office leaves hundreds of files in its profile.
    removal.remove(std::move(profile));
    return r;
}

std::string get_libreoffice_status() {
    auto r = run_office(version_command(resolve_soffice_path()));
    if (r.status != 0)
        throw std::runtime_error(r.err.empty() ? "LibreOffice failed to start" : r.err);
    if (r.out.empty()) return "LibreOffice OK";
    return host_strip(r.out);
}

}  // namespace runner::workbook
