// The registry settings against registry fixtures in the fake platform: the
// search rules (first "Vexilor" wins, 32 sub-keys, a sub-key that cannot be
// opened ends it), the value rules, the bounds, and that no key stays open.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "diag/registry.h"
#include "tests/support/fake_platform.h"

namespace {

struct Settings {
    int debug, popups, bt_port, bt_id_result;
    std::string bt_id;
};

constexpr char kUntouched[] = "untouched";

Settings read_all()
{
    Settings s;
    s.debug = AllowDebug();
    s.popups = SuppressPopups();
    s.bt_port = BluetoothPort();
    // The buffer runs eight bytes past BLUETOOTH_ID_SIZE and is filled with '#'. A write past the
    // allowed length changes the guard byte checked below.
    char id[BLUETOOTH_ID_SIZE + 8];
    memset(id, '#', sizeof id);
    // "untouched" is copied in first, so a read that finds nothing must leave this text in place;
    // bt_id then still equals kUntouched.
    strcpy(id, kUntouched);
    s.bt_id_result = BluetoothID(id);
    s.bt_id = id;
    EXPECT_EQ(id[BLUETOOTH_ID_SIZE], '#') << "BluetoothID wrote past 16 characters";
    return s;
}

// Adds a sub-key whose "Name" value the search matches; passing another name makes a device that
// must be skipped.
void add_device(const std::string& key, const std::string& name = "Vexilor")
{
    fake::reg_set_string(key, "Name", name);
}

class Registry : public ::testing::Test {
protected:
    // Resetting the fake platform before each test gives every test an empty registry. TearDown
    // then fails any test after which some code path left a registry key open.
    void SetUp() override { fake::reset(); }
    void TearDown() override { EXPECT_EQ(fake::reg_open_keys(), 0) << "a key was left open"; }
};

TEST_F(Registry, NoDevicesKeyGivesAllAbsent)
{
    // With the root gone nothing can be opened, so every reader reports absent and BluetoothID
    // must not touch its buffer.
    fake::reg_remove_root();
    Settings s = read_all();
    EXPECT_EQ(s.debug, 0);
    EXPECT_EQ(s.popups, 0);
    EXPECT_EQ(s.bt_port, 0);
    EXPECT_EQ(s.bt_id_result, 0);
    EXPECT_EQ(s.bt_id, kUntouched);
}

TEST_F(Registry, AllFourSettingsOfTheDevice)
{
    add_device("Vexilor J2534");
    fake::reg_set_dword("Vexilor J2534", "Debug", 1);
    fake::reg_set_dword("Vexilor J2534", "SuppressPopups", 1);
    fake::reg_set_dword("Vexilor J2534", "BluetoothPort", 41);
    fake::reg_set_string("Vexilor J2534", "BluetoothID", "RN42-5C1E");
    Settings s = read_all();
    EXPECT_EQ(s.debug, 1);
    EXPECT_EQ(s.popups, 1);
    EXPECT_EQ(s.bt_port, 41);
    EXPECT_EQ(s.bt_id_result, 1);
    EXPECT_EQ(s.bt_id, "RN42-5C1E");
}

TEST_F(Registry, DeviceWithoutSettingsGivesAllAbsent)
{
    add_device("V");
    Settings s = read_all();
    EXPECT_EQ(s.debug + s.popups + s.bt_port + s.bt_id_result, 0);
    EXPECT_EQ(s.bt_id, kUntouched);
}

TEST_F(Registry, PresenceAloneCountsForDebugAndSuppressPopups)
{
    struct Case {
        const char* what;
        void (*set)(const std::string& key, const std::string& value);
    };
    const Case cases[] = {
        {"number 0", [](const std::string& k, const std::string& v) { fake::reg_set_dword(k, v, 0); }},
        {"empty text", [](const std::string& k, const std::string& v) { fake::reg_set_string(k, v, ""); }},
        {"empty binary", [](const std::string& k, const std::string& v) { fake::reg_set_binary(k, v, {}); }},
        {"text \"0\"", [](const std::string& k, const std::string& v) { fake::reg_set_string(k, v, "0"); }},
    };
    // SetUp runs once per test, so each case resets the registry itself. The value names are
    // written as "debug" and "SUPPRESSPOPUPS", so they must be looked up ignoring case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        add_device("V");
        c.set("V", "debug");
        c.set("V", "SUPPRESSPOPUPS");
        // Presence alone sets the result: a number 0, empty text, empty binary and the text "0"
        // all give 1.
        EXPECT_EQ(AllowDebug(), 1);
        EXPECT_EQ(SuppressPopups(), 1);
    }
}

TEST_F(Registry, FirstMatchingNameWinsEvenWithoutTheSetting)
{
    // "Other" has the wrong name and "Nameless" has no Name value, so both are passed over. "A" is
    // then the first match, case ignored, and it has no Debug value.
    fake::reg_set_string("Other", "Name", "Other Interface");
    fake::reg_set_dword("Other", "Debug", 1);
    fake::reg_add_subkey("Nameless");
    fake::reg_set_dword("Nameless", "Debug", 1);
    add_device("A", "vexilor");
    add_device("B", "VEXILOR");
    fake::reg_set_dword("B", "Debug", 1);
    fake::reg_set_dword("B", "BluetoothPort", 7);
    // "B" has Debug and BluetoothPort, but the search ends at "A", so both readers return 0.
    EXPECT_EQ(AllowDebug(), 0);
    EXPECT_EQ(BluetoothPort(), 0);

    fake::reg_set_dword("A", "Debug", 0);
    EXPECT_EQ(AllowDebug(), 1);   // read afresh on every call
}

TEST_F(Registry, NameMustBeVexilorExactlyApartFromCase)
{
    // A suffix, a missing letter, a leading space and an empty name all fail: the whole name must
    // match, with only case ignored.
    for (const char* name : {"Vexilor2", "Vexilo", " Vexilor", ""}) {
        SCOPED_TRACE(name);
        fake::reset();
        add_device("V", name);
        fake::reg_set_dword("V", "Debug", 1);
        EXPECT_EQ(AllowDebug(), 0);
    }
}

TEST_F(Registry, OnlyTheFirst32SubKeysAreExamined)
{
    // With 31 other sub-keys, "Mine" is the 32nd and is found. With 32 others it is the 33rd and
    // is never examined.
    for (int device_index : {31, 32}) {
        SCOPED_TRACE(device_index);
        fake::reset();
        for (int i = 0; i < device_index; ++i)
            add_device("K" + std::to_string(100 + i), "Someone Else");
        add_device("Mine");
        fake::reg_set_dword("Mine", "Debug", 1);
        EXPECT_EQ(AllowDebug(), device_index < 32 ? 1 : 0);
    }
}

TEST_F(Registry, SubKeyThatCannotBeOpenedEndsTheSearch)
{
    add_device("A", "Other");
    // "Locked" is enumerated between "A" and "V". When it fails to open, the search stops and "V"
    // is never reached.
    fake::reg_add_subkey("Locked");
    fake::reg_fail_open_subkey("Locked");
    add_device("V");
    fake::reg_set_dword("V", "Debug", 1);
    EXPECT_EQ(AllowDebug(), 0);
}

TEST_F(Registry, SubKeyNameTooLongForTheBufferEndsTheSearch)
{
    // A 239-character sub-key name plus its terminator fits in 240 bytes; at 240 characters the
    // enumeration stops instead of skipping the name.
    for (size_t length : {239u, 240u}) {
        SCOPED_TRACE(length);
        fake::reset();
        add_device(std::string(length, 'k'), "Other");
        add_device("V");
        fake::reg_set_dword("V", "Debug", 1);
        EXPECT_EQ(AllowDebug(), length < 240 ? 1 : 0);
    }
}

TEST_F(Registry, NameValueLargerThanTheBufferDoesNotMatch)
{
    // The 247-character Name does not fit, so this key counts as a non-match and the search
    // continues. "V" has no Debug, which gives 0, but its BluetoothID is found.
    add_device("Long", "Vexilor" + std::string(240, ' '));
    fake::reg_set_dword("Long", "Debug", 1);
    add_device("V");
    fake::reg_set_string("V", "BluetoothID", "second");
    EXPECT_EQ(AllowDebug(), 0);
    char id[BLUETOOTH_ID_SIZE] = "";
    EXPECT_EQ(BluetoothID(id), 1);
    EXPECT_STREQ(id, "second");
}

TEST_F(Registry, SettingLargerThanTheBufferCountsAsAbsent)
{
    add_device("V");
    // 241 bytes are too many and count as absent; the 240-byte value below still fits and counts
    // as present.
    fake::reg_set_binary("V", "Debug", std::vector<uint8_t>(241, 1));
    fake::reg_set_binary("V", "SuppressPopups", std::vector<uint8_t>(240, 1));
    EXPECT_EQ(AllowDebug(), 0);
    EXPECT_EQ(SuppressPopups(), 1);
}

TEST_F(Registry, BluetoothPortTakesUpToFourBytesZeroFilled)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int port;
    };
    // Bytes are read low-order first and zero-filled: {0x34, 0x12} gives 0x1234, and {0x10, 0x27,
    // 0, 0} gives 0x2710, which is 10000. Five bytes are too long, and no bytes read as 0.
    const Case cases[] = {
        {{5}, 5},
        {{0x34, 0x12}, 0x1234},
        {{0x10, 0x27, 0, 0}, 10000},
        {{5, 0, 0, 0, 0}, 0},   // longer than a number: absent
        {{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        fake::reset();
        add_device("V");
        fake::reg_set_binary("V", "BluetoothPort", c.bytes);
        EXPECT_EQ(BluetoothPort(), c.port);
    }
    fake::reset();
    add_device("V");
    // "COM5" plus its terminator is five bytes, one more than a number may take.
    fake::reg_set_string("V", "BluetoothPort", "COM5");   // five bytes of text
    EXPECT_EQ(BluetoothPort(), 0);
}

TEST_F(Registry, BluetoothIdKeepsAtMost15Characters)
{
    struct Case {
        std::string value;
        std::string copied;
    };
    // At most 15 characters are copied. A 20-character value keeps "ABCDEFGHIJKLMNO", and the
    // longest value that fits, 239 characters, is also cut to 15.
    const Case cases[] = {
        {"", ""},
        {"RN42", "RN42"},
        {std::string(15, 'b'), std::string(15, 'b')},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
        {std::string(239, 'c'), std::string(15, 'c')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.size());
        fake::reset();
        add_device("V");
        fake::reg_set_string("V", "BluetoothID", c.value);
        Settings s = read_all();
        EXPECT_EQ(s.bt_id_result, 1);
        EXPECT_EQ(s.bt_id, c.copied);
    }
}

TEST_F(Registry, BluetoothIdWithoutTerminatorIsStillBounded)
{
    add_device("V");
    // 240 raw bytes with no terminator still fit the value buffer, and the copy is still cut to 15
    // characters and terminated.
    fake::reg_set_binary("V", "BluetoothID", std::vector<uint8_t>(240, 'z'));
    Settings s = read_all();
    EXPECT_EQ(s.bt_id_result, 1);
    EXPECT_EQ(s.bt_id, std::string(15, 'z'));

    // 240 characters plus the terminator make 241 bytes, which is absent: the result is 0 and the
    // buffer keeps "untouched".
    fake::reg_set_string("V", "BluetoothID", std::string(240, 'y'));   // 241 bytes: absent
    s = read_all();
    EXPECT_EQ(s.bt_id_result, 0);
    EXPECT_EQ(s.bt_id, kUntouched);
    EXPECT_EQ(BluetoothID(nullptr), 0);
}

// The ports a registration names as text: "COM-PORT" (a name, or a number
// read as COMn) and "BluetoothPort" given as a path. Whole or not at all.
TEST_F(Registry, PortNamesAreReadWholeOrNotAtAll)
{
    add_device("V");
    char name[64];
    // A missing COM-PORT returns 0 and still empties the caller's buffer.
    EXPECT_EQ(CablePortName(name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    fake::reg_set_string("V", "COM-PORT", "/dev/ttyUSB0");
    EXPECT_EQ(CablePortName(name, sizeof name), 1);
    EXPECT_STREQ(name, "/dev/ttyUSB0");
    // A 12-byte buffer cannot hold the 13 bytes needed, so the name is cleared, not truncated.
    EXPECT_EQ(CablePortName(name, 12), 0);   // 13 bytes with the terminator
    EXPECT_STREQ(name, "");
    // The number is read as unsigned, so 4000000000 becomes "COM4000000000". A 0 or empty text
    // counts as no port.
    fake::reg_set_dword("V", "COM-PORT", 4000000000u);
    EXPECT_EQ(CablePortName(name, sizeof name), 1);
    EXPECT_STREQ(name, "COM4000000000");
    fake::reg_set_dword("V", "COM-PORT", 0);
    EXPECT_EQ(CablePortName(name, sizeof name), 0);
    fake::reg_set_string("V", "COM-PORT", "");
    EXPECT_EQ(CablePortName(name, sizeof name), 0);

    // A numeric BluetoothPort is not a name. A text value is a name, and BluetoothPort() then
    // gives 0.
    fake::reg_set_dword("V", "BluetoothPort", 5);
    EXPECT_EQ(BluetoothPortName(name, sizeof name), 0);   // a number is BluetoothPort's
    EXPECT_EQ(BluetoothPort(), 5);
    fake::reg_set_string("V", "BluetoothPort", "/dev/rfcomm0");
    EXPECT_EQ(BluetoothPortName(name, sizeof name), 1);
    EXPECT_STREQ(name, "/dev/rfcomm0");
    EXPECT_EQ(BluetoothPort(), 0);
    // A path of 301 characters is read in full when the caller's buffer is big enough, unlike the
    // 240-byte limit on the other values.
    std::string path = "/" + std::string(300, 'p');   // longer than the 240 of the other values
    fake::reg_set_string("V", "BluetoothPort", path);
    char long_name[512];
    EXPECT_EQ(BluetoothPortName(long_name, sizeof long_name), 1);
    EXPECT_EQ(std::string(long_name), path);
}

}  // namespace
