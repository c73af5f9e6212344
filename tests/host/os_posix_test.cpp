// What the POSIX backend of CORLA2 reads from the system: the processors a
// spinner may count on are the ones the process may run on, so a container
// started under taskset or in a CPU set seats spinners for those alone.
#include <gtest/gtest.h>
#include <sched.h>

#include "host/os/spin_wait.h"

namespace CORLA2::os_test {
namespace {

TEST(PosixProcessors, UsableCountFollowsTheAffinityMask) {
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(UsableProcessorCount(), static_cast<uint32_t>(CPU_COUNT(&original)));

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const uint32_t narrowed = UsableProcessorCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(narrowed, 1U);
}

}  // namespace
}  // namespace CORLA2::os_test
