// Wind samples, input slots, the bounded buffer and the wind statistics, against values computed
// here independently (own trigonometry, brute-force windows) for irregular sample series.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "sensors/lineprobe/WindSamples.h"

namespace windstats_test {

// Derived from the arc cosine so that the reference does not depend on a platform macro for pi.
const double kPi = std::acos(-1.0);

// Every call returns the same instant, two minutes before a month ends. A series of 400 steps
// averaging 775 ms runs about 310 s, so the long series can be expected to cross midnight into
// July.
CSystemTime Base() {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 6;
    t.wDay = 30;
    t.wHour = 23;
    t.wMinute = 58;
    return CSystemTime(t);
}

// The shorter way round between two directions, from 0 to 180 degrees: 350 and 10 differ by 340,
// which folds to 20. Results close to north must be compared this way, as rounding may put them at
// either end of the range.
double AngularDistance(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// While ok is false, no window qualified and the other two fields mean nothing.
struct Reference {
    double speed = 0, direction = 0;
    bool ok = false;
};

// The mean of the samples [first, last] as the true vector (method 0) or the mean speed with the
// unit-vector direction (method 1).
Reference Mean(const std::vector<CWindSample>& s, size_t first, size_t last, long method) {
    double x = 0, y = 0, sp = 0;
    for (size_t i = first; i <= last; ++i) {
        const double r = s[i].GetDirection() * kPi / 180.0;
        // Method 1 gives every sample the weight 1, so a slow sample turns the mean direction as
        // much as a fast one.
        const double v = method == 0 ? s[i].GetSpeed() : 1.0;
        x += v * std::cos(r);
        y += v * std::sin(r);
        sp += s[i].GetSpeed();
    }
    // Both ends are included, so the caller must pass first <= last and n is at least 1.
    const double n = static_cast<double>(last - first + 1);
    x /= n;
    y /= n;
    Reference ref;
    // For speed 10 at 350 and at 10 degrees the vector mean is 10 * cos(10) = 9.848, while the
    // mean of the speeds is 10.
    ref.speed = method == 0 ? std::hypot(x, y) : sp / n;
    // atan2 returns -180 to 180. Adding a turn and taking the remainder maps -10 to 350 and leaves
    // 90 at 90.
    ref.direction = std::fmod(std::atan2(y, x) * 180.0 / kPi + 360.0, 360.0);
    ref.ok = true;
    return ref;
}

// The gust by brute force: every start at least W before now, every window of 2 samples or more.
Reference Gust(const std::vector<CWindSample>& s, const CSystemTime& now, long w, long method) {
    Reference best;
    for (size_t i = 0; i < s.size(); ++i) {
        // A window that starts less than w ago has not fully elapsed. The loop goes on instead of
        // stopping here, because sample times need not ascend.
        if (now.DiffMs(s[i].GetTime()) < w) continue;
        // The window takes in following samples up to and including w after its start. A sample
        // stamped earlier than the start gives a negative difference and stays in.
        size_t last = i;
        while (last + 1 < s.size() && s[last + 1].GetTime().DiffMs(s[i].GetTime()) <= w) ++last;
        if (last == i) continue;
        const Reference r = Mean(s, i, last, method);
        // The strict comparison keeps the earliest of equally strong windows.
        if (!best.ok || r.speed > best.speed) best = r;
    }
    return best;
}

TEST(WindSampleTest, DirectionsAndEdgeCases) {
    const CSystemTime t = Base();
    EXPECT_DOUBLE_EQ(CWindSample(1, 360.0, t).GetDirection(), 0.0);
    EXPECT_DOUBLE_EQ(CWindSample(1, -30.0, t).GetDirection(), 330.0);
    EXPECT_DOUBLE_EQ(CWindSample(1, 725.0, t).GetDirection(), 5.0);
    // For so large an angle just the upper bound is checked, not a particular remainder.
    EXPECT_DOUBLE_EQ(CWindSample(1, 1e300, t).GetDirection() < 360.0, true);
    EXPECT_DOUBLE_EQ(CWindSample(1, NAN, t).GetDirection(), 0.0);
    // The first argument is the component along 0 degrees and the second the one along 90; two
    // zeros have no direction and are expected to give 0.
    EXPECT_DOUBLE_EQ(DirectionFromComponents(0, 2), 90.0);
    EXPECT_DOUBLE_EQ(DirectionFromComponents(0, -2), 270.0);
    EXPECT_DOUBLE_EQ(DirectionFromComponents(0, 0), 0.0);
    EXPECT_NEAR(DirectionFromComponents(-1, -1), 225.0, 1e-12);

    double avg = 0, dir = 0, gust = 0, gustDir = 0;
    BOOL found = FALSE;
    // The pair straddles north, where averaging the plain numbers 350 and 10 would wrongly give
    // 180.
    const std::vector<CWindSample> northish = {CWindSample(10, 350, t), CWindSample(10, 10, t.Plus(1000))};
    ASSERT_TRUE(ComputeWindStatistics(t.Plus(2000), 0, northish, 0, &avg, &dir, &gust, &gustDir, &found));
    EXPECT_NEAR(avg, 10 * std::cos(10 * kPi / 180), 1e-9);
    EXPECT_NEAR(avg, 9.848, 1e-3);
    EXPECT_LT(AngularDistance(NormaliseWindDirection(dir), 0.0), 1e-9);
    ASSERT_TRUE(ComputeWindStatistics(t.Plus(2000), 1, northish, 0, &avg, &dir, &gust, &gustDir, &found));
    EXPECT_NEAR(avg, 10.0, 1e-12);
    EXPECT_LT(AngularDistance(NormaliseWindDirection(dir), 0.0), 1e-9);
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(gust, 10.0);
    EXPECT_DOUBLE_EQ(gustDir, 350.0);  // a tie keeps the earlier

    // Equal speeds from opposite sides cancel in the vector mean. The direction is left unchecked,
    // as it would come from rounding residue.
    const std::vector<CWindSample> opposite = {CWindSample(5, 90, t), CWindSample(5, 270, t.Plus(500))};
    ASSERT_TRUE(ComputeWindStatistics(t.Plus(5000), 0, opposite, 2800, &avg, &dir, &gust, &gustDir, &found));
    EXPECT_LT(avg, 1e-9);

    const std::vector<CWindSample> one = {CWindSample(7, 45, t)};
    // A lone sample still has an average, but a gust window of 2800 ms needs two samples. With a
    // window of 0 the single sample is itself the gust.
    ASSERT_TRUE(ComputeWindStatistics(t.Plus(10000), 0, one, 2800, &avg, &dir, &gust, &gustDir, &found));
    EXPECT_FALSE(found);
    ASSERT_TRUE(ComputeWindStatistics(t.Plus(10000), 0, one, 0, &avg, &dir, &gust, &gustDir, &found));
    EXPECT_TRUE(found);
    EXPECT_DOUBLE_EQ(gust, 7.0);
    // An unknown method and an empty list must both make the call fail.
    EXPECT_FALSE(ComputeWindStatistics(t, 2, one, 0, &avg, &dir, &gust, &gustDir, &found));
    EXPECT_FALSE(ComputeWindStatistics(t, 0, {}, 0, &avg, &dir, &gust, &gustDir, &found));
}

TEST(WindSampleTest, StatisticsAgainstReferenceOnIrregularSeries) {
    // The fixed seed repeats the same series on each run, so a failure can be reproduced.
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> speed(0.0, 30.0), direction(0.0, 360.0);
    std::uniform_int_distribution<int> step(50, 1500);
    for (int series = 0; series < 6; ++series) {
        SCOPED_TRACE(series);
        const bool backwards = series == 5;  // a clock set back in the middle of the series
        std::vector<CWindSample> samples;
        CSystemTime t = Base();
        // In series 0 the first sample is at most 1500 + 300 = 1800 ms old at the time of
        // evaluation, so the 2800 ms window must report no gust.
        const size_t n = series == 0 ? 2 : 400;
        for (size_t i = 0; i < n; ++i) {
            // In the last series sample 200 is stamped 5 s before its predecessor, which checks
            // windows over times that do not ascend.
            t = t.Plus(backwards && i == n / 2 ? -5000 : step(random));
            // Gusty spells: a run of fast samples from one side.
            const double s = (i / 40) % 3 == 1 ? 25.0 + speed(random) / 10 : speed(random);
            // The direction is drawn from the full circle for every sample, while samples 40 to
            // 79, 160 to 199 and 280 to 319 have speeds from 25 to 28.
            samples.emplace_back(s, direction(random), t);
        }
        const CSystemTime now = t.Plus(300);
        for (long method : {0L, 1L}) {
            for (long w : {0L, 2800L}) {
                double avg = 0, dir = 0, gust = 0, gustDir = 0;
                BOOL found = FALSE;
                ASSERT_TRUE(ComputeWindStatistics(now, method, samples, w, &avg, &dir, &gust, &gustDir, &found));
                const Reference mean = Mean(samples, 0, samples.size() - 1, method);
                EXPECT_NEAR(avg, mean.speed, 1e-9);
                EXPECT_LT(AngularDistance(dir, mean.direction), 1e-7);
                Reference g;
                // With no window length the expected gust is the fastest single sample, the first
                // one on a tie.
                if (w == 0) {
                    for (const CWindSample& s : samples)
                        if (!g.ok || s.GetSpeed() > g.speed) g = {s.GetSpeed(), s.GetDirection(), true};
                } else {
                    g = Gust(samples, now, w, method);
                }
                // Both sides must first agree on whether a gust exists; without one there are no
                // values to compare.
                ASSERT_EQ(found != FALSE, g.ok) << method << " " << w;
                if (g.ok) {
                    EXPECT_NEAR(gust, g.speed, 1e-9) << method << " " << w;
                    EXPECT_LT(AngularDistance(gustDir, g.direction), 1e-7) << method << " " << w;
                }
                // The window average of the first window matches the reference too.
                double ws = 0, wd = 0;
                long count = 0;
                // The count tells how many samples the window starting at index 0 took in, so the
                // reference covers indices 0 to count - 1.
                if (ComputeWindowAverage(method, 2800, samples, 0, &ws, &wd, &count)) {
                    EXPECT_NEAR(ws, Mean(samples, 0, static_cast<size_t>(count) - 1, method).speed, 1e-9);
                }
            }
        }
    }
}

TEST(WindSampleTest, BufferIsBoundedAndCollectsByPeriod) {
    CWindSampleBuffer buffer;
    buffer.SetCapacity(5);
    const CSystemTime t = Base();
    // Twelve samples go into five places, so the oldest seven are pushed out. The speed equals the
    // sample number, which identifies the survivors.
    for (int i = 0; i < 12; ++i) buffer.AddSample(CWindSample(i, 0, t.Plus(i * 1000)));
    EXPECT_EQ(buffer.GetCount(), 5);
    std::vector<CWindSample> list;
    // Samples 7..11 are kept; those older than 3 s before 12 s (7, 8) are dropped for good.
    buffer.CollectSamples(3000, t.Plus(12000), &list);
    ASSERT_EQ(list.size(), 3u);
    // Sample 9 is exactly 3000 ms old and still belongs to the period.
    EXPECT_DOUBLE_EQ(list.front().GetSpeed(), 9.0);
    // Collecting with a period leaves the returned samples in the buffer, so a later call can
    // return them again.
    EXPECT_EQ(buffer.GetCount(), 3);
    list.clear();
    // A period of 0 hands over everything held and empties the buffer.
    buffer.CollectSamples(0, t.Plus(12000), &list);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(buffer.GetCount(), 0);
    // Capacities outside the range are clamped, not refused: to 1 at the bottom and to
    // kMaxCapacity at the top.
    buffer.SetCapacity(-4);
    EXPECT_EQ(buffer.GetCapacity(), 1);
    buffer.SetCapacity(1 << 30);
    EXPECT_EQ(buffer.GetCapacity(), CWindSampleBuffer::kMaxCapacity);
}

TEST(WindSampleTest, InputSlotFreshness) {
    CInputParameterSlot slot;
    float v = 5;
    EXPECT_FALSE(slot.IsConfigured());
    // A slot that is not configured succeeds and writes 0 over the caller's 5, so an absent input
    // does not count as a failure.
    EXPECT_TRUE(slot.GetValue(&v, Base()));
    EXPECT_EQ(v, 0.0f);
    // A negative second argument leaves the slot unconfigured even though a name is given.
    slot.Configure("GPS1", -1, 2);
    EXPECT_FALSE(slot.IsConfigured());
    slot.Configure("GPS1", 3, 2);
    EXPECT_TRUE(slot.IsConfigured());
    EXPECT_FALSE(slot.GetValue(&v, Base()));  // never delivered
    slot.SetValue(12.5f, Base());
    // The last argument of Configure is a maximum age in seconds: a value 2000 ms old is still
    // fresh, one of 2001 ms is not.
    EXPECT_TRUE(slot.GetValue(&v, Base().Plus(2000)));
    EXPECT_EQ(v, 12.5f);
    EXPECT_FALSE(slot.GetValue(&v, Base().Plus(2001)));
    EXPECT_EQ(v, 12.5f);  // the stale value is still written
}

}  // namespace windstats_test
