// A storage session that stores records as fast as it can until it is killed: the writer side of
// the kill tests. Arguments: the session ID, the number of records per data file and the number of
// sensors of the records. After each record is stored it appends the record's number as one line
// to "SD Card\<session ID>.stored" (one write per line), so the test knows what was stored before
// the kill.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/FileUtils.h"
#include "common/VarClass.h"
#include "components/storage/GroupStorageSession.h"
#include "platform/device/device.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string sessionID = argv[1];
    const LONG recordLimit = std::atol(argv[2]);
    const int sensors = std::atoi(argv[3]);

    CXmlData definition(sessionID.c_str(), "0", "Main");
    for (int s = 0; s < sensors; ++s) {
        auto* sensor = new CXmlSensorInfo(("S" + std::to_string(s)).c_str(), "Sensor", "P", "1", "1", "", "", 1, FALSE);
        for (LONG p = 1; p <= 10; ++p) sensor->GetParameters().AddParameter(new CXmlPoint(p, "V", "VT_R8", "", "", "", ""));
        definition.AddSensorData(sensor);
    }
    CComVariant packed;
    if (!StoreVARClass(&definition, &packed)) return 3;
    CGroupStorageSession session(0);
    session.SetHeader("KS8-77", "Kelp Stream", "KS8", "77", "Buoy", "CFG");
    if (!session.Start(&packed, "SD Card\\Data", TRUE, 10, recordLimit, 0)) return 4;
    if (!CreateDirectoryPath(session.GetSessionFolder()) || !session.StartDataFile()) return 5;

    const std::string stored = platform::DevicePathToHost(CString("SD Card\\") + sessionID.c_str() + ".stored");
    const int fd = ::open(stored.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 6;
    for (LONG n = 1; n < 10000000; ++n) {
        CGroupDataValues record;
        record.SetRecordNumber(n);
        record.SetTimeStamp(CSystemTime::GetCurrentTime());
        for (int s = 0; s < sensors; ++s) {
            auto* values = new CSensorDataValues(("S" + std::to_string(s)).c_str(), 0, 0.0);
            for (LONG p = 1; p <= 10; ++p) values->SetParameterDouble(n * 100.0 + p, p, 0, 0.0);
            record.Add(values);
        }
        CComVariant v;
        if (!StoreVARClass(&record, &v) || !session.AddRecord(&v)) return 7;
        if (!session.StoreAll()) return 8;
        const std::string line = std::to_string(n) + "\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 9;
    }
    return 0;
}
