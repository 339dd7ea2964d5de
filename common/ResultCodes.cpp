/*
 * Turns a numeric result code into a line of text by searching a fixed table, falling back to the
 * bare number when the table has no entry.
 */
#include "common/ResultCodes.h"

namespace {

struct CodeText {
    LONG code;
    const char* text;
};

// The first match wins, so a code listed twice would show just its first text. Order does not
// matter otherwise.
const CodeText kCodeTexts[] = {
    {0, "OK"},
    {-1, "Unknown error"},
    {-2, "Null argument"},
    {-3, "Not implemented"},
    {-4, "Obsolete"},
    {-5, "Busy"},
    {-6, "VARClass error"},
    {-7, "Com create failed"},
    {-8, "Com call error"},
    {-9, "Reinit not allowed"},
    {-10, "Comport error"},
    {-47, "Invalid recorder settings"},
    {-90, "Oxbel post command failed"},
    {-91, "Oxbel invoke command failed"},
    {-92, "Oxbel invoke return error"},
    {-122, "Oxbel get sensorlist failed"},
    {-123, "Oxbel get SensorInfo failed"},
    {-124, "Oxbel get xml failed"},
    {-125, "Oxbel parse xml failed"},
    {-126, "Oxbel get minimum processing time failed"},
    {-220, "Oxbel passkey failed"},
    {-221, "Oxbel get config xml failed"},
    {-222, "Oxbel get config values failed"},
    {-406, "SensorManager is waiting for data"},
};

}  // namespace

CString GetResultCodeText(LONG code)
{
    CString text;
    for (const CodeText& entry : kCodeTexts) {
        if (entry.code == code) {
            // Code -5 gives "code -5: Busy"; -300, which has no entry, leaves the loop and gives
            // "code -300".
            text.Format("code %d: ", static_cast<int>(code));
            text += entry.text;
            return text;
        }
    }
    text.Format("code %d", static_cast<int>(code));
    return text;
}
