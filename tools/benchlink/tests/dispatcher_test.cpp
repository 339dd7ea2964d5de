// The dispatcher's table and its answers, in process on the simulated board.
#include <gtest/gtest.h>

#include <set>

#include "tools/benchlink/HardwareTestServer.h"

namespace dispatcher_test {

TEST(BenchlinkDispatcher, TableHoldsEachTestIDOnce) {
    const std::vector<LONG> ids = CHardwareTestServer::GetKnownTests();
    const std::set<LONG> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    for (LONG id : {3000L, 3001L, 3010L, 4000L, -1L, 0L}) EXPECT_FALSE(CHardwareTestServer::IsKnownTest(id)) << id;
}

}  // namespace dispatcher_test
