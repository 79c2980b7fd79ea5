/*
 * Writes the registration of the 04.04 library this program is linked to. The library's file comes
 * from the address of PassThruOpen, and BuildRegistration merges that file into the existing or
 * shipped registration. With --print the text is only printed. Otherwise the registration folder
 * is made, and the text is written under a .tmp name and renamed over the target, so a reader
 * never sees a half-written file. AddRegisterCommand gives the options to a shared pointer that
 * the run closure keeps alive after the subcommand is parsed.
 */
#include "cli/register.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "cli/exit_status.h"
#include "cli/registration.h"
#include "cli/status.h"
#include "include/j2534_0404.h"

namespace {

struct RegisterOptions {
    bool print = false;
};

// The file of the 04.04 library this program has loaded: the one it
// registers, wherever it was installed.
bool LoadedLibrary(std::string* path)
{
    Dl_info info;
    // dladdr on a symbol of the library names the shared object that defines it; 0 means no object
    // contains that address.
    if (dladdr((void*)&PassThruOpen, &info) == 0 || info.dli_fname == nullptr) return false;
    char full[PATH_MAX];
    *path = realpath(info.dli_fname, full) ? full : info.dli_fname;
    return true;
}

bool MakeFolders(const std::string& folder)
{
    // The search starts at 1 so a leading "/" is not a folder of its own: "/home/u/.passthru"
    // makes "/home", "/home/u", then the whole path, and folders that already exist (EEXIST) are
    // passed over.
    for (size_t pos = folder.find('/', 1);; pos = folder.find('/', pos + 1)) {
        std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

int Run(const RegisterOptions& o)
{
    std::string library, path, text;
    if (!LoadedLibrary(&library)) return ReportError("cannot tell which library this program runs with", EXIT_OTHER_FAILURE);
    int rc = BuildRegistration(library, &path, &text);
    if (rc != EXIT_OK) return rc;
    if (o.print) {
        printf("%s", text.c_str());
        return EXIT_OK;
    }
    if (!MakeFolders(RegistrationFolder()))
        return ReportError("cannot make " + RegistrationFolder() + ": " + strerror(errno), EXIT_OTHER_FAILURE);
    std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream, flushing it, before the rename.
        std::ofstream out(tmp);
        out << text;
        if (!out) return ReportError("cannot write " + tmp, EXIT_OTHER_FAILURE);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0)
        return ReportError("cannot write " + path + ": " + strerror(errno), EXIT_OTHER_FAILURE);
    printf("wrote %s, registering %s:\n%s", path.c_str(), library.c_str(), text.c_str());
    return EXIT_OK;
}

}  // namespace

Command AddRegisterCommand(CLI::App& tool)
{
    auto o = std::make_shared<RegisterOptions>();
    CLI::App* app = tool.add_subcommand("register", "Register the library for J2534 applications (~/.passthru)");
    app->add_flag("--print", o->print, "only print the registration");
    return {app, [o] { return Run(*o); }};
}
