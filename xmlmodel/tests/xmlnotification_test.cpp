// The "Notification" message: written byte for byte, well-formed with any text, and carried whole
// through its archive form (the form PostNotificationMessage passes between programs).
#include <gtest/gtest.h>

#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlNotification.h"
#include "xmlmodel/tests/XmlTestUtil.h"

namespace xmlnotification_test {

using testutil::ArchiveBytes;
using testutil::Bytes;
using testutil::ExpectTruncationsFail;
using testutil::ExpectVariantRoundTrip;
using testutil::LoadBytes;
using testutil::MakeTime;
using xmltest::WriteToString;
using xmltest::XmllintAccepts;

// The comparison is byte for byte, so attribute order, tabs and CRLF line ends are all part of the
// check. Milliseconds are padded to three digits: 89 becomes ".089", and a time made without them
// ends in ".000".
TEST(XmlNotification, IsWrittenWithInfoLevelAndValues) {
    CXmlNotification moved(502, MakeTime(2026, 3, 4, 5, 6, 7, 89), "Device control has been moved",
                           "Device control moved from LAN Server to Modem1", 20);
    EXPECT_EQ(WriteToString(moved),
              "<Notification ID=\"502\" Time=\"2026-03-04T05:06:07.089Z\" Descr=\"Device control has been moved\">\r\n"
              "\t<Info>Device control moved from LAN Server to Modem1</Info>\r\n"
              "\t<Level>20</Level>\r\n"
              "</Notification>\r\n");
    // Short attributes leave Descr out of the start tag. The 63 characters reach just into the
    // next line: 55 for the tag, 2 for CRLF, 1 for the tab and 5 for "<Info".
    EXPECT_EQ(WriteToString(moved, XML_WRITE_SHORT_ATTRIBUTES).substr(0, 63),
              "<Notification ID=\"502\" Time=\"2026-03-04T05:06:07.089Z\">\r\n\t<Info");

    // Without Info and values only Level is written.
    CXmlNotification started(303, MakeTime(2026, 3, 4, 5, 6, 7), "Flash Process Started", "", 0);
    EXPECT_EQ(WriteToString(started),
              "<Notification ID=\"303\" Time=\"2026-03-04T05:06:07.000Z\" Descr=\"Flash Process Started\">\r\n"
              "\t<Level>0</Level>\r\n"
              "</Notification>\r\n");
    // AddValue returns the index of the new value, here 0, and -1 for a null pointer. The text
    // below lists one value, so the null call left no entry behind.
    EXPECT_EQ(started.AddValue(new CXmlNotificationValue(0, "VT_BSTR", "NodeID", "VK250-0")), 0);
    EXPECT_EQ(started.AddValue(nullptr), -1);
    EXPECT_EQ(WriteToString(started),
              "<Notification ID=\"303\" Time=\"2026-03-04T05:06:07.000Z\" Descr=\"Flash Process Started\">\r\n"
              "\t<Level>0</Level>\r\n"
              "\t<NotificationValues>\r\n"
              "\t\t<NotificationValue ID=\"0\" Type=\"VT_BSTR\" Descr=\"NodeID\">VK250-0</NotificationValue>\r\n"
              "\t</NotificationValues>\r\n"
              "</Notification>\r\n");

    // A fresh notification: ID -1, the current time, Level 0.
    CXmlNotification fresh;
    EXPECT_EQ(fresh.GetID(), -1);
    EXPECT_TRUE(fresh.GetTime().IsValid());
    EXPECT_EQ(fresh.GetLevel(), 0);
    EXPECT_EQ(fresh.GetInfo(), CString(""));
}

TEST(XmlNotification, AnyTextGivesAWellFormedMessage) {
    // Besides markup characters this holds what XML 1.0 cannot carry as it stands: 0x01 is barred
    // even as a character reference, 0xFF never occurs in UTF-8, and "]]>" may not appear
    // unescaped in element text.
    const char hostile[] = "<&\"'>\x01\xff\t\r\n]]>";
    CXmlNotification n(1, MakeTime(2026, 1, 1, 0, 0, 0), hostile, hostile, 1);
    n.AddValue(new CXmlNotificationValue(2, hostile, hostile, hostile));
    CXmlNotifications all;
    all.AddChild(new CXmlNotification(7, MakeTime(2026, 1, 1, 0, 0, 0), "a", "b", 3));
    // The casts give the list one element type, so a single message and a list of messages pass
    // through the same check, once per flag setting.
    for (CXmlElement* element : {static_cast<CXmlElement*>(&n), static_cast<CXmlElement*>(&all)}) {
        for (int flags : {0, int(XML_WRITE_SHORT_ATTRIBUTES)}) {
            const std::string text = WriteToString(*element, flags);
            EXPECT_TRUE(XmllintAccepts(text)) << text;
        }
    }
}

TEST(XmlNotification, ArchiveCarriesEveryFieldAndValue) {
    CXmlNotification n(304, MakeTime(2026, 3, 4, 5, 6, 7, 8), "Flash Process Completed", "all nodes", 5);
    n.AddValue(new CXmlNotificationValue(0, "VT_BSTR", "NodeID", "VK250-0"));
    n.AddValue(new CXmlNotificationValue(-3, "VT_I4", "Count", "12"));
    // The literal "Info" stands ahead of the info text, and the value count (2) comes before the
    // values, each stored as ID, type, description and value.
    EXPECT_EQ(ArchiveBytes(n), Bytes()
                                   .Long(304)
                                   .Time(MakeTime(2026, 3, 4, 5, 6, 7, 8))
                                   .Str("Flash Process Completed")
                                   .Str("Info").Str("all nodes")
                                   .Long(5)
                                   .Long(2)
                                   .Long(0).Str("VT_BSTR").Str("NodeID").Str("VK250-0")
                                   .Long(-3).Str("VT_I4").Str("Count").Str("12")
                                   .b);

    // Loading replaces the values an object held.
    CXmlNotification back;
    // This value must be gone after the load: the count has to be 2, not 3.
    back.AddValue(new CXmlNotificationValue(9, "x", "y", "z"));
    ASSERT_TRUE(LoadBytes(back, ArchiveBytes(n)));
    EXPECT_EQ(back.GetID(), 304);
    EXPECT_EQ(back.GetDescr(), CString("Flash Process Completed"));
    EXPECT_EQ(back.GetInfo(), CString("all nodes"));
    EXPECT_EQ(back.GetLevel(), 5);
    ASSERT_EQ(back.GetValueCount(), 2);
    EXPECT_EQ(back.GetValue(1)->GetID(), -3);
    EXPECT_EQ(back.GetValue(1)->GetType(), CString("VT_I4"));
    EXPECT_EQ(back.GetValue(1)->GetDescr(), CString("Count"));
    EXPECT_EQ(back.GetValue(1)->GetValue(), CString("12"));
    EXPECT_EQ(back.GetValue(2), nullptr);
    EXPECT_EQ(WriteToString(back), WriteToString(n));
    ExpectVariantRoundTrip(n);
    ExpectTruncationsFail(n);

    // A count that the bytes cannot hold is refused before anything is made.
    std::vector<BYTE> bad = ArchiveBytes(n);
    // ID 4, time 16, description 50 (a 4-byte length and 2 bytes for each of 23 characters),
    // "Info" 12, "all nodes" 22 and level 4 put the count at byte 108.
    const size_t countAt = 4 + 16 + (4 + 2 * 23) + (4 + 8) + (4 + 18) + 4;
    // Stops the test if the layout has moved, before the next line damages some other field.
    ASSERT_EQ(bad[countAt], 2);
    // The count is little-endian, so this turns 2 into 0x7F000002: huge but still positive, which
    // a check for negative counts alone would let through.
    bad[countAt + 3] = 0x7F;
    CXmlNotification refused;
    EXPECT_FALSE(LoadBytes(refused, bad));
    EXPECT_EQ(refused.GetValueCount(), 0);
}

}  // namespace xmlnotification_test
