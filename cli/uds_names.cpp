/*
 * Maps an ISO 14229 negative response code to its name by a linear search of a fixed table,
 * falling back to a generic name for any code not in it.
 */
#include "cli/uds_names.h"

namespace {

struct CodeName {
    uint8_t code;
    const char* name;
};

// A code that is not listed, such as 0x23, gets "unknownNegativeResponseCode" from
// NegativeResponseName.
const CodeName kNames[] = {
    {0x10, "generalReject"},
    {0x11, "serviceNotSupported"},
    {0x12, "subFunctionNotSupported"},
    {0x13, "incorrectMessageLengthOrInvalidFormat"},
    {0x14, "responseTooLong"},
    {0x21, "busyRepeatRequest"},
    {0x22, "conditionsNotCorrect"},
    {0x24, "requestSequenceError"},
    {0x25, "noResponseFromSubnetComponent"},
    {0x26, "failurePreventsExecutionOfRequestedAction"},
    {0x31, "requestOutOfRange"},
    {0x33, "securityAccessDenied"},
    {0x35, "invalidKey"},
    {0x36, "exceedNumberOfAttempts"},
    {0x37, "requiredTimeDelayNotExpired"},
    {0x70, "uploadDownloadNotAccepted"},
    {0x71, "transferDataSuspended"},
    {0x72, "generalProgrammingFailure"},
    {0x73, "wrongBlockSequenceCounter"},
    {0x78, "requestCorrectlyReceivedResponsePending"},
    {0x7E, "subFunctionNotSupportedInActiveSession"},
    {0x7F, "serviceNotSupportedInActiveSession"},
};

}  // namespace

const char* NegativeResponseName(uint8_t code)
{
    for (const CodeName& c : kNames)
        if (c.code == code) return c.name;
    return "unknownNegativeResponseCode";
}
