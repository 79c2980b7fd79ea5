// The registration on Linux: one JSON object per device file, read in
// file-name order, member names compared without case, as the platform
// layer of the library reads them.
#include "cli/registration.h"

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli/registration_template.h"
#include "cli/status.h"

namespace {

// When set and not empty, this variable's value replaces $HOME/.passthru as the folder.
constexpr const char kFolderVariable[] = "VEXILOR_PASSTHRU_DIR";
constexpr const char kHomeFolder[] = "/.passthru";
constexpr const char kSuffix[] = ".json";
constexpr const char kDeviceName[] = "Vexilor";
constexpr const char kNewFileName[] = "vexilor.json";
constexpr int kJsonIndent = 2;

using json = nlohmann::ordered_json;

// The member of that name, compared without case; end() when absent.
json::iterator Member(json& object, const std::string& name)
{
    // Members are searched in file order and the first match is returned, so with both "debug" and
    // "Debug" present the earlier one is found.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (strcasecmp(it.key().c_str(), name.c_str()) == 0) return it;
    return object.end();
}

bool IsDevice(json& object)
{
    auto name = Member(object, "Name");
    return name != object.end() && name->is_string() &&
           strcasecmp(name->get<std::string>().c_str(), kDeviceName) == 0;
}

// The registration files in the library's order.
std::vector<std::string> RegistrationFiles(const std::string& folder)
{
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return files;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        const size_t suffix = sizeof kSuffix - 1;
        // Hidden names, names without the suffix and the bare ".json" are skipped: "a.json" is
        // kept, "x.json.bak" and ".json" are not.
        if (name[0] == '.' || name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
            continue;
        struct stat st;
        // stat follows links, so a link to a regular file counts, while a folder named "*.json"
        // does not.
        if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(name);
    }
    closedir(dir);
    // Sorted byte by byte, so "B.json" comes before "a.json".
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadObject(const std::string& path, json* object)
{
    std::ifstream in(path);
    *object = json::parse(in, nullptr, false);
    return !object->is_discarded() && object->is_object();
}

// The device's file, found as the library finds it: a file that is not a
// JSON object ends the library's search, so it ends this one too.
enum class Found { yes, no, broken };
Found FindDevice(std::string* path, json* object)
{
    const std::string folder = RegistrationFolder();
    for (const std::string& name : RegistrationFiles(folder)) {
        *path = folder + "/" + name;
        // `path` still names the file that failed, so the caller can report it.
        if (!ReadObject(*path, object)) return Found::broken;
        if (IsDevice(*object)) return Found::yes;
    }
    return Found::no;
}

bool WriteObject(const std::string& path, const json& object)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp);
        out << object.dump(kJsonIndent) << "\n";
        if (!out) return false;
    }
    // The .tmp file sits in the same folder, so the rename replaces the old file in one step.
    return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string RegistrationFolder()
{
    const char* folder = getenv(kFolderVariable);
    if (folder != nullptr && *folder != '\0') return folder;
    const char* home = getenv("HOME");
    // Without HOME the folder is "/.passthru" under the root.
    return std::string(home ? home : "") + kHomeFolder;
}

int SetDebugSetting(bool on, std::vector<std::string>* places)
{
    std::string path;
    json object;
    switch (FindDevice(&path, &object)) {
    case Found::no:
        return ReportError("no registration of the Vexilor in " + RegistrationFolder() +
                               " (vexilor register writes one)",
                           EXIT_OTHER_FAILURE);
    case Found::broken:
        return ReportError(path + " is not a JSON object; the library stops its search there", EXIT_OTHER_FAILURE);
    case Found::yes:
        break;
    }
    // Every spelling goes: the library takes the first, in any case.
    for (auto it = Member(object, "Debug"); it != object.end(); it = Member(object, "Debug"))
        object.erase(it);
    // Written with this exact spelling once every other spelling has gone, so exactly one Debug
    // remains.
    if (on) object["Debug"] = 1;
    if (!WriteObject(path, object)) return ReportError("cannot write " + path, EXIT_OTHER_FAILURE);
    places->push_back(path);
    return EXIT_OK;
}

int BuildRegistration(const std::string& library, std::string* path, std::string* text)
{
    json shipped = json::parse(kRegistrationTemplate, nullptr, false);
    json object;
    switch (FindDevice(path, &object)) {
    case Found::yes:
        for (auto& [key, value] : shipped.items())
            if (Member(object, key) == object.end()) object[key] = value;
        break;
    case Found::broken:
        return ReportError(*path + " is not a JSON object; the library stops its search there", EXIT_OTHER_FAILURE);
    case Found::no:
        *path = RegistrationFolder() + "/" + kNewFileName;
        object = shipped;
        break;
    }
    // Every spelling is removed first, so the result holds exactly one FUNCTION_LIB, naming
    // `library`.
    for (auto it = Member(object, "FUNCTION_LIB"); it != object.end(); it = Member(object, "FUNCTION_LIB"))
        object.erase(it);
    object["FUNCTION_LIB"] = library;
    *text = object.dump(kJsonIndent) + "\n";
    return EXIT_OK;
}
