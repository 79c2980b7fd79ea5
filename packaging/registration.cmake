# The device's registration, described once. J2534 applications find a
# pass-thru device through it: on Windows the key
# HKLM\SOFTWARE\PassThruSupport.04.04\<key>, on Linux one JSON file in
# ~/.passthru/. The build writes from this description vexilor.reg and the
# installer's registry steps (Windows) and vexilor.json (Linux), so the
# three always carry the same values (packaging/CMakeLists.txt).

# The device's sub-key below PassThruSupport.04.04.
set(VEXILOR_REGISTRATION_KEY "Vexilor")

# The values, one entry each: "<registry value>|<JSON member>|<kind>|<data>".
#   text      the text <data>, the same on both platforms
#   protocol  a protocol the interface supports: REG_DWORD 1 on Windows, true
#             in the JSON file
#   library   the full path of the 04.04 front end, the library applications
#             load: per platform, and on Windows per view of the registry
#   updater   the full path of the firmware updater
# A JSON member "-" means the value is registered on Windows only.
set(VEXILOR_REGISTRATION_VALUES
  "Name|NAME|text|Vexilor"
  "Vendor|VENDOR|text|Vexilor"
  "FunctionLibrary|FUNCTION_LIB|library|"
  "ConfigApplication|-|updater|"
  "CAN|CAN|protocol|"
  "ISO15765|ISO15765|protocol|"
  "ISO9141|ISO9141|protocol|"
  "ISO14230|ISO14230|protocol|")

# The optional settings the library reads from the same key (or file), under
# the same name on both platforms; never written by an installation, and kept
# by a re-installation. One entry each: "<name>|<kind>|<example>|<effect>".
#   presence  counts by being there, whatever its value (even 0)
#   number    a 32-bit number (REG_DWORD)
#   text      a text (REG_SZ)
set(VEXILOR_REGISTRATION_SETTINGS
  "Debug|presence|1|Send a line per call and per device message to a debug listener on TCP port 8609 of this machine"
  "SuppressPopups|presence|1|Show no \"Vexilor not detected\" message when the interface is not found"
  "BluetoothPort|number|5|COM port of a Bluetooth serial link to the interface, tried first (115200 bit/s)"
  "BluetoothID|text|RN42-1A2B|Name of the Bluetooth module, shown in the debug trace only (15 characters are used)")

# Where the Windows installation puts what the values name, below
# "Program Files\<folder>": the i686 build for 32-bit applications (the
# 32-bit view of the registry), the x86_64 build for 64-bit ones.
set(VEXILOR_WINDOWS_FOLDER "Vexilor")
set(VEXILOR_WINDOWS_DIR_32 "x86")
set(VEXILOR_WINDOWS_DIR_64 "x64")
set(VEXILOR_WINDOWS_LIBRARY "vexilor0404.dll")
set(VEXILOR_WINDOWS_UPDATER "fwupdate.exe")
