// Cost of moving a group record (20 sensors x 10 parameters) through a VARIANT and back, with an
// object of the same archive shape as the measured-values classes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/SystemTime.h"
#include "common/VarClass.h"

namespace {

// Owns its VARIANT from VariantInit to VariantClear. Copying is deleted because a memberwise copy
// would leave two objects clearing the same contents, which is why the sensors hold parameters
// through unique_ptr.
struct Parameter {
    Parameter() { VariantInit(&value); }
    ~Parameter() { VariantClear(&value); }
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;
    void Serialize(CArchive& ar) {
        if (ar.IsStoring())
            ar << id << status << offset;
        else
            ar >> id >> status >> offset;
        // Stands outside the branch because the one call serves both directions; the value follows
        // the three scalars either way.
        SerializeVariant(ar, &value);
    }
    LONG id = -1;
    BYTE status = 0;
    double offset = 0;
    VARIANT value;
};

// Storing and loading must name the same fields in the same order and width, as the archive is
// read back purely by position.
struct Sensor {
    void Serialize(CArchive& ar) {
        if (ar.IsStoring()) {
            ar << id << status << value << static_cast<LONG>(parameters.size());
            for (auto& p : parameters) {
                // The id goes out twice, here as a key and again inside the parameter's own
                // Serialize. Loading reads the key only to step past it and takes the id from the
                // second copy.
                ar << p->id;
                p->Serialize(ar);
            }
            ar << static_cast<LONG>(0);
        } else {
            LONG count, key, profiles;
            ar >> id >> status >> value >> count;
            // Checked before the loop, since count comes from the archive and decides how many
            // parameters are allocated.
            ar.CheckCount(count, 19);
            // Loading replaces what the sensor held; without this, a second load would append.
            parameters.clear();
            for (LONG i = 0; i < count; ++i) {
                ar >> key;
                auto p = std::make_unique<Parameter>();
                p->Serialize(ar);
                parameters.push_back(std::move(p));
            }
            // Consumes the trailing zero written when storing, so that the next sensor starts at
            // its own id.
            ar >> profiles;
        }
    }
    CString id;
    BYTE status = 0;
    double value = 0;
    std::vector<std::unique_ptr<Parameter>> parameters;
};

struct Group {
    void Serialize(CArchive& ar) {
        if (ar.IsStoring()) {
            ar << static_cast<LONG>(1) << record;
            time.Serialize(ar);
            ar << status << interval << elapsed << static_cast<LONG>(sensors.size());
            for (auto& s : sensors) s->Serialize(ar);
            ar << static_cast<LONG>(0);
        } else {
            LONG version, count, flag;
            ar >> version >> record;
            time.Serialize(ar);
            ar >> status >> interval >> elapsed >> count;
            ar.CheckCount(count, 20);
            sensors.clear();
            for (LONG i = 0; i < count; ++i) {
                auto s = std::make_unique<Sensor>();
                s->Serialize(ar);
                sensors.push_back(std::move(s));
            }
            ar >> flag;
        }
    }
    LONG record = 0;
    CSystemTime time = CSystemTime::GetDefaultTime();
    LONG status = 0;
    double interval = 60, elapsed = 60;
    std::vector<std::unique_ptr<Sensor>> sensors;
};

// Appends, so it expects an empty group. The result is 20 sensors and 200 parameters, with values
// from 0 to 13.5 (1.5 * 9) in each sensor.
void Fill(Group& g) {
    for (int s = 0; s < 20; ++s) {
        auto sensor = std::make_unique<Sensor>();
        sensor->id.Format("Sensor-%04d", s);
        for (int p = 0; p < 10; ++p) {
            auto par = std::make_unique<Parameter>();
            par->id = p;
            par->value.vt = VT_R4;
            par->value.fltVal = 1.5f * p;
            sensor->parameters.push_back(std::move(par));
        }
        g.sensors.push_back(std::move(sensor));
    }
}

// The source group is filled once, outside the timing. The target is built and destroyed within
// each iteration, so allocating and freeing its sensors and parameters counts towards the figure.
void BM_GroupRecordStoreAndRetrieve(benchmark::State& state) {
    Group g;
    Fill(g);
    for (auto _ : state) {
        VARIANT var;
        VariantInit(&var);
        StoreVARClass(&g, &var);
        Group back;
        RetrieveVARClass(&back, &var);
        benchmark::DoNotOptimize(back.sensors.size());
        // The VARIANT is a plain struct with no destructor, so what was stored in it has to be
        // released by hand each time round.
        VariantClear(&var);
    }
}
BENCHMARK(BM_GroupRecordStoreAndRetrieve);

void BM_VariantFormScalar(benchmark::State& state) {
    CComVariant v(12.5f);
    for (auto _ : state) {
        CArchive ar(64);
        StoreVariant(ar, &v);
        CArchive in(ar.GetData(), ar.GetLength());
        // Needs no VariantClear: the value is a VT_R4 float held in the VARIANT itself.
        VARIANT back;
        VariantInit(&back);
        LoadVariant(in, &back);
        benchmark::DoNotOptimize(back.fltVal);
    }
}
BENCHMARK(BM_VariantFormScalar);

}  // namespace

BENCHMARK_MAIN();
