// The JSON registry of the Linux platform layer: a temporary folder of
// device files stands for HKLM\Software\PassThruSupport.04.04.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/registry.h"
#include "platform/win32.h"

namespace {

// The full path below HKEY_LOCAL_MACHINE that the fixture's folder stands for, written with
// backslashes so several tests can open it in a single call.
constexpr const char kRootPath[] = "Software\\PassThruSupport.04.04";

// Each test gets its own new folder from mkdtemp. Every key opened through open() is recorded and
// closed in TearDown, and the folder is then removed with everything in it.
class JsonRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so afterwards pattern holds the path of
        // the folder it created.
        char pattern[] = "/tmp/vexilor-passthru-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The registry layer reads its device files from the folder named by VEXILOR_PASSTHRU_DIR.
        // The third argument, 1, overwrites any value an earlier test left behind.
        setenv("VEXILOR_PASSTHRU_DIR", folder_.c_str(), 1);
    }

    void TearDown() override {
        // Closes every key the open() helper recorded, including keys left open by a test that
        // stopped halfway.
        for (HKEY k : open_) RegCloseKey(k);
        std::string cmd = "rm -rf '" + folder_ + "'";
        // A failed removal is ignored: the empty body only consumes the return value of system,
        // and the test result stays as it was.
        if (system(cmd.c_str()) != 0) {
        }
    }

    void write_file(const std::string& name, const std::string& text) {
        // Binary mode writes text byte for byte, so a test's JSON reaches the file unchanged, even
        // when it is empty or cut off.
        std::ofstream out(folder_ + "/" + name, std::ios::binary);
        out << text;
        // Fails the test when the file could not be written, rather than leaving the registry to
        // report a key that is missing.
        ASSERT_TRUE(out.good());
    }

    // Opens `path` below `parent`; the key is closed at the end of the test.
    LONG open(HKEY parent, const char* path, HKEY* key) {
        LONG rc = RegOpenKeyExA(parent, path, 0, KEY_READ, key);
        // Only successful opens are recorded, and the predefined HKEY_LOCAL_MACHINE never is, so
        // TearDown closes only keys this fixture opened itself.
        if (rc == ERROR_SUCCESS && *key != HKEY_LOCAL_MACHINE) open_.push_back(*key);
        return rc;
    }

    // Software, then PassThruSupport.04.04, as the settings search opens them.
    HKEY open_root() {
        HKEY software = nullptr;
        HKEY root = nullptr;
        // EXPECT rather than ASSERT lets the helper still return a value. If an open fails, root
        // stays nullptr and the test's next call on it reports the failure.
        EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "Software", &software), ERROR_SUCCESS);
        EXPECT_EQ(open(software, "PassThruSupport.04.04", &root), ERROR_SUCCESS);
        return root;
    }

    HKEY open_device(const char* name) {
        HKEY device = nullptr;
        // Each call opens a fresh Software key and root key as well. All three keys are recorded
        // and closed in TearDown.
        EXPECT_EQ(open(open_root(), name, &device), ERROR_SUCCESS) << name;
        return device;
    }

    std::vector<std::string> subkeys(HKEY key) {
        std::vector<std::string> names;
        // Asks for index 0, 1, 2 and so on until the registry answers ERROR_NO_MORE_ITEMS, so the
        // result keeps the registry's own order.
        for (DWORD i = 0;; ++i) {
            char name[240];
            // size is reset on every round, because a successful call overwrites it with the
            // length of the name.
            DWORD size = sizeof name;
            LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            // Any other code stops the loop once the EXPECT has reported it, instead of asking
            // forever for an index that keeps failing.
            if (rc != ERROR_SUCCESS) break;
            // On success, the size given back counts characters without the terminator, for
            // example 7 for "vexilor".
            EXPECT_EQ(size, strlen(name));
            names.push_back(name);
        }
        return names;
    }

    std::string folder_;
    std::vector<HKEY> open_;
};

TEST_F(JsonRegistry, MissingFolderMeansTheKeyDoesNotExist) {
    // Points the registry at a folder that does not exist. Software itself still opens, but it
    // holds no subkeys, and the settings readers fall back to 0.
    setenv("VEXILOR_PASSTHRU_DIR", (folder_ + "/absent").c_str(), 1);
    HKEY software = nullptr;
    ASSERT_EQ(open(HKEY_LOCAL_MACHINE, "Software", &software), ERROR_SUCCESS);
    HKEY root = nullptr;
    EXPECT_EQ(open(software, "PassThruSupport.04.04", &root), ERROR_FILE_NOT_FOUND);
    // Opening the whole path in one call fails the same way.
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, kRootPath, &root), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(subkeys(software).empty());
    EXPECT_EQ(AllowDebug(), 0);
    EXPECT_EQ(BluetoothPort(), 0);
}

TEST_F(JsonRegistry, DefaultFolderIsPassthruBelowHome) {
    // Without VEXILOR_PASSTHRU_DIR, the folder is .passthru below HOME. HOME is set only after the
    // file is written, because write_file addresses folder_ directly.
    unsetenv("VEXILOR_PASSTHRU_DIR");
    ASSERT_EQ(mkdir((folder_ + "/.passthru").c_str(), 0755), 0);
    write_file(".passthru/vexilor.json", R"({"NAME": "Vexilor", "Debug": 1})");
    setenv("HOME", folder_.c_str(), 1);
    // The subkey name is the file name without .json, in the file name's own case. It is not taken
    // from the NAME member inside the file.
    EXPECT_EQ(subkeys(open_root()), std::vector<std::string>{"vexilor"});
    // The settings readers also find the device file through the default folder.
    EXPECT_EQ(AllowDebug(), 1);
}

TEST_F(JsonRegistry, KeyNamesAreComparedWithoutCase) {
    write_file("vexilor.json", "{}");
    HKEY key = nullptr;
    // Every spelling of the root and device names reaches the same file. The root path on its own
    // also opens.
    for (const char* path : {"software\\passthrusupport.04.04\\VEXILOR",
                             "SOFTWARE\\PASSTHRUSUPPORT.04.04\\Vexilor", kRootPath}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(open(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    }
    // A device name with no matching .json file is not found, and neither are paths outside
    // Software\PassThruSupport.04.04.
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "Software\\PassThruSupport.04.04\\other", &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "System", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "Software\\Other", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(JsonRegistry, SubKeysAreTheJsonFilesInFileNameOrder) {
    write_file("b.json", "{}");
    write_file("a.json", "{}");
    write_file("C.json", "{}");
    write_file("a-b.json", "{}");
    write_file("notes.txt", "{}");
    write_file(".hidden.json", "{}");
    write_file(".json", "{}");
    write_file("b.json~", "{}");
    ASSERT_EQ(mkdir((folder_ + "/folder.json").c_str(), 0755), 0);
    // The order follows the bytes of the whole file name. "C" (0x43) comes before lowercase
    // letters, and a-b.json comes before a.json because '-' (0x2D) is below '.' (0x2E), even
    // though the stripped "a" would sort before "a-b". notes.txt, .hidden.json, .json, b.json~ and
    // the directory folder.json are all missing from the list.
    std::vector<std::string> expected = {"C", "a-b", "a", "b"};
    EXPECT_EQ(subkeys(open_root()), expected);
}

TEST_F(JsonRegistry, EnumerationReportsMoreDataAndTheEnd) {
    write_file("vexilor.json", "{}");
    HKEY root = open_root();
    char name[16];
    DWORD size = 7;   // "vexilor" needs 8 with its terminator
    // The size given in counts characters, including room for the terminator. A size one character
    // short gets ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumKeyExA(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    size = 8;
    ASSERT_EQ(RegEnumKeyExA(root, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "vexilor");
    // 8 went in, and on success 7 comes back: the name's length without its terminator.
    EXPECT_EQ(size, 7u);
    size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(root, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Any index past the last one ends the enumeration the same way, however far past it is.
    EXPECT_EQ(RegEnumKeyExA(root, 1000, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(JsonRegistry, MembersMapOntoValueTypes) {
    write_file("dev.json", R"({
        "text": "Vexilor", "empty": "", "small": 42, "zero": 0, "negative": -1,
        "largest": 4294967295, "too_large": 4294967296, "too_small": -2147483649,
        "fraction": 1.5, "yes": true, "no": false, "nothing": null,
        "list": [1, "a"], "object": {"a": 1}
    })");
    HKEY device = open_device("dev");
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // The bytes of s without a terminator, the form in which REG_BINARY values are expected.
    auto text = [](const char* s) {
        std::vector<BYTE> v(s, s + strlen(s));
        return v;
    };
    // The bytes of s with its terminator, the form in which REG_SZ values are expected. sz("") is
    // the single byte 0.
    auto sz = [](const char* s) {
        std::vector<BYTE> v(strlen(s) + 1);
        memcpy(v.data(), s, v.size());
        return v;
    };
    // Strings become REG_SZ with a terminator. Integers that fit in 32 bits become little-endian
    // REG_DWORD: negative ones as two's complement, so -1 and 4294967295 both give FF FF FF FF.
    // Booleans become DWORD 1 or 0. Any other member, such as 4294967296, -2147483649, 1.5, null,
    // an array or an object, becomes REG_BINARY holding its JSON text, without spaces and without
    // a terminator.
    const Case cases[] = {
        {"text", REG_SZ, sz("Vexilor")},
        {"empty", REG_SZ, sz("")},
        {"small", REG_DWORD, {42, 0, 0, 0}},
        {"zero", REG_DWORD, {0, 0, 0, 0}},
        {"negative", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"largest", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"too_large", REG_BINARY, text("4294967296")},
        {"too_small", REG_BINARY, text("-2147483649")},
        {"fraction", REG_BINARY, text("1.5")},
        {"yes", REG_DWORD, {1, 0, 0, 0}},
        {"no", REG_DWORD, {0, 0, 0, 0}},
        {"nothing", REG_BINARY, text("null")},
        {"list", REG_BINARY, text("[1,\"a\"]")},
        {"object", REG_BINARY, text("{\"a\":1}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE data[64];
        // The 0xEE fill and the type 99 make any part the call failed to write show up as a
        // mismatch.
        memset(data, 0xEE, sizeof data);
        DWORD type = 99;
        DWORD size = sizeof data;
        ASSERT_EQ(RegQueryValueExA(device, c.name, nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        // Only the first size bytes are compared, so the check covers the reported size as well as
        // the data.
        EXPECT_EQ(std::vector<BYTE>(data, data + size), c.data);
    }
}

TEST_F(JsonRegistry, ValueNamesAreComparedWithoutCaseFirstMemberWins) {
    // When two members differ only in case, the first one wins: "debug" (1) comes before "Debug"
    // (2), so a query for DEBUG returns 1.
    write_file("dev.json", R"({"NAME": "Vexilor", "debug": 1, "Debug": 2})");
    HKEY device = open_device("dev");
    // Each spelling of the value name finds the NAME member, because lookups ignore case.
    for (const char* name : {"Name", "name", "NAME", "nAmE"}) {
        char data[32];
        DWORD size = sizeof data;
        ASSERT_EQ(RegQueryValueExA(device, name, nullptr, nullptr, (LPBYTE)data, &size),
                  ERROR_SUCCESS)
            << name;
        EXPECT_STREQ(data, "Vexilor");
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(device, "DEBUG", nullptr, nullptr, (LPBYTE)&value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
}

TEST_F(JsonRegistry, QueryFollowsTheBufferContract) {
    write_file("dev.json", R"({"Name": "Vexilor", "Port": 7})");
    HKEY device = open_device("dev");

    // Size query without a buffer.
    DWORD type = 0;
    DWORD size = 0;
    // A null data pointer asks only for the size and type. The size is 8: the 7 characters of the
    // string plus the terminator.
    ASSERT_EQ(RegQueryValueExA(device, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(type, (DWORD)REG_SZ);

    // Too small: MORE_DATA, the size needed, the buffer untouched.
    char data[16];
    memset(data, 'x', sizeof data);
    size = 7;
    EXPECT_EQ(RegQueryValueExA(device, "Name", nullptr, nullptr, (LPBYTE)data, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    // The 'x' fill proves that a call which fails with ERROR_MORE_DATA writes nothing into the
    // buffer.
    EXPECT_EQ(data[0], 'x');

    size = 8;
    ASSERT_EQ(RegQueryValueExA(device, "Name", nullptr, nullptr, (LPBYTE)data, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "Vexilor");

    BYTE small[3];
    size = sizeof small;
    // A DWORD value needs 4 bytes. A 3-byte buffer is refused, and the size it needs is returned.
    EXPECT_EQ(RegQueryValueExA(device, "Port", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    // Type only; a buffer without its size is refused.
    EXPECT_EQ(RegQueryValueExA(device, "Port", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    // A data buffer without a size pointer is refused, instead of being written with an unknown
    // length.
    EXPECT_EQ(RegQueryValueExA(device, "Port", nullptr, nullptr, small, nullptr),
              ERROR_INVALID_PARAMETER);

    size = sizeof data;
    EXPECT_EQ(RegQueryValueExA(device, "Missing", nullptr, nullptr, (LPBYTE)data, &size),
              ERROR_FILE_NOT_FOUND);
    // A null value name finds nothing in a device file.
    EXPECT_EQ(RegQueryValueExA(device, nullptr, nullptr, nullptr, (LPBYTE)data, &size),
              ERROR_FILE_NOT_FOUND);
    // The root key stands for the folder and has no values, so any value name is not found there.
    EXPECT_EQ(RegQueryValueExA(open_root(), "Name", nullptr, nullptr, (LPBYTE)data, &size),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(JsonRegistry, InvalidJsonIsASubKeyThatCannotBeOpened) {
    // Cut-off JSON, a top-level array and an empty file are still listed as subkeys, in file-name
    // order, but none of them can be opened.
    write_file("a-broken.json", "{ \"NAME\": \"Vexilor\", ");
    write_file("b-array.json", "[1, 2]");
    write_file("c-empty.json", "");
    write_file("d-good.json", R"({"NAME": "Vexilor"})");
    HKEY root = open_root();
    std::vector<std::string> expected = {"a-broken", "b-array", "c-empty", "d-good"};
    EXPECT_EQ(subkeys(root), expected);
    for (const char* name : {"a-broken", "b-array", "c-empty"}) {
        HKEY key = nullptr;
        LONG rc = open(root, name, &key);
        // Either refusal code is accepted for each bad file.
        EXPECT_TRUE(rc == ERROR_ACCESS_DENIED || rc == ERROR_FILE_NOT_FOUND) << name << " " << rc;
        EXPECT_NE(rc, ERROR_SUCCESS);
    }
    HKEY good = nullptr;
    EXPECT_EQ(open(root, "d-good", &good), ERROR_SUCCESS);
}

TEST_F(JsonRegistry, WriteAccessIsRefused) {
    write_file("dev.json", "{}");
    HKEY key = nullptr;
    // Only read access is granted. A write mask is refused even for a key that exists, and so is
    // KEY_READ with a further right added to it.
    const REGSAM key_write = 0x20006;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootPath, 0, key_write, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootPath, 0, KEY_READ | 0x0002, &key),
              ERROR_ACCESS_DENIED);
}

TEST_F(JsonRegistry, ClosedKeysAreFreedAndInvalid) {
    write_file("dev.json", R"({"Name": "Vexilor"})");
    // Far more open/close cycles than keys can be open at once.
    for (int i = 0; i < 1000; ++i) {
        HKEY key = nullptr;
        // These keys are opened directly rather than through open(), so each one is closed here at
        // once. Every open therefore succeeds only if closing gives its slot back.
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\PassThruSupport.04.04\\dev", 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS)
            << i;
        ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Once closed, a handle stays invalid for closing, enumerating, querying and opening. The same
    // holds for a number that was never handed out.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    char name[32];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(key, "dev", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey((HKEY)(uintptr_t)0x1234567), ERROR_INVALID_HANDLE);
}

TEST_F(JsonRegistry, EnumerationKeepsTheListTakenAtOpen) {
    write_file("a.json", "{}");
    // The subkey list is taken when the key is opened. b.json, written afterwards, is seen only
    // through a key opened later.
    HKEY root = open_root();
    write_file("b.json", "{}");
    EXPECT_EQ(subkeys(root), std::vector<std::string>{"a"});
    std::vector<std::string> both = {"a", "b"};
    EXPECT_EQ(subkeys(open_root()), both);
}

// The settings search of the system, reading through this registry.
TEST_F(JsonRegistry, SettingsAreFoundInTheFirstVexilorFile) {
    // Files are searched in file-name order for the first whose NAME is the expected device.
    // 10-other does not match and 20-vexilor does, so 30-vexilor is never read and its
    // SuppressPopups stays 0.
    write_file("10-other.json", R"({"NAME": "Other", "Debug": 1, "BluetoothPort": 3})");
    write_file("20-vexilor.json", R"({
        "NAME": "Vexilor", "FUNCTION_LIB": "/usr/local/lib/libzorb32.so",
        "debug": false, "BluetoothPort": 41, "BluetoothID": "RN42-0123456789ABCDEF"
    })");
    write_file("30-vexilor.json", R"({"NAME": "VEXILOR", "SuppressPopups": 1})");
    EXPECT_EQ(AllowDebug(), 1);   // present, whatever its value
    EXPECT_EQ(SuppressPopups(), 0);
    // 41 comes from the matching file, not the 3 from the earlier file.
    EXPECT_EQ(BluetoothPort(), 41);
    char id[BLUETOOTH_ID_SIZE];
    EXPECT_EQ(BluetoothID(id), 1);
    // The ID comes back as only the first 15 characters of the member.
    EXPECT_STREQ(id, "RN42-0123456789");
}

TEST_F(JsonRegistry, ShippedRegistrationSwitchesNoSettingOn) {
    // The registration the build writes from its description and installs.
    std::string shipped = VEXILOR_REGISTRATION_JSON;
    std::ifstream in(shipped);
    ASSERT_TRUE(in.good()) << shipped;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    write_file("vexilor.json", text);

    HKEY device = open_device("vexilor");
    char value[240];
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(device, "Name", nullptr, nullptr, (LPBYTE)value, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, "Vexilor");
    size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(device, "FUNCTION_LIB", nullptr, nullptr, (LPBYTE)value, &size),
              ERROR_SUCCESS);
    // FUNCTION_LIB must be an absolute path to the versioned shared library. Only its first
    // character and this part of the path are checked.
    EXPECT_EQ(value[0], '/') << value;
    EXPECT_NE(strstr(value, "/lib/libvexilor0404.so."), nullptr) << value;
    // Each listed protocol member must be a DWORD equal to 1.
    for (const char* protocol : {"CAN", "ISO15765", "ISO9141", "ISO14230"}) {
        DWORD on = 0;
        size = sizeof on;
        ASSERT_EQ(RegQueryValueExA(device, protocol, nullptr, nullptr, (LPBYTE)&on, &size),
                  ERROR_SUCCESS)
            << protocol;
        EXPECT_EQ(on, 1u) << protocol;
    }
    // None of the settings the search reads is switched on by the shipped file.
    EXPECT_EQ(AllowDebug(), 0);
    EXPECT_EQ(SuppressPopups(), 0);
    EXPECT_EQ(BluetoothPort(), 0);
}

}  // namespace
