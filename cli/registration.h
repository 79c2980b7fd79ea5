// Where the device's registration lives and how the tool changes it: on
// Linux a JSON file in ~/.passthru/ ($VEXILOR_PASSTHRU_DIR), on Windows the
// device's key below HKLM\Software\PassThruSupport.04.04 (both views of the
// registry where the device is registered). Found as the library finds it:
// the first entry whose Name is "Vexilor", in any case.
#pragma once

#include <string>
#include <vector>

// Sets (`on`) or removes the Debug setting; `places` gets the file or key of
// each registration changed. The exit status, errors reported on stderr.
int SetDebugSetting(bool on, std::vector<std::string>* places);

#ifndef _WIN32
// The folder of the registrations.
std::string RegistrationFolder();
// The registration for `library`: the existing file's members kept (the
// settings survive), FUNCTION_LIB set and missing members of the shipped
// registration added; a new file is the shipped registration. `path` gets
// the file it belongs in, `text` its content. The exit status.
int BuildRegistration(const std::string& library, std::string* path, std::string* text);
#endif
