// LTE and NR band numbers to the host's compact band indexes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "bsp_result.h"
#include "bsp_utils.h"
#include "platform/bsp_log.h"

namespace {

using bsp::log::kTagUtils;

// A bucket is the first node of its chain; an empty one holds kEmptyBand.
struct BandNode {
    int16_t band;
    int16_t position;
    BandNode* next;
};

constexpr int kBucketCount = 40;
constexpr int16_t kEmptyBand = -1;

// A band's position in its list is its index, counted from 0.
constexpr int16_t kLteBands[] = {
    1,   2,   3,  4,  5,   6,  7,  8,  9,    10, 11,   12,   13,   14,   15,   16,   17,
    18,  19,  20, 21, 22,  23, 24, 25, 26,   27, 28,   29,   30,   31,   32,   33,   34,
    35,  36,  37, 38, 39,  40, 41, 42, 43,   44, 1028, 1040, 1041, 2041, 1039, 252,  255,
    253, 254, 66, 46, 250, 47, 48, 71, 1071, 67, 49,   68,   70,   53,   511,  1046,
};
constexpr int16_t kNrBands[] = {
    1,  2,  3,  5,  7,  8,  12, 13, 14, 18, 20,  25,  26,  28,  29,  30,   34,
    38, 39, 40, 41, 46, 48, 50, 51, 53, 66, 70,  71,  74,  75,  76,  77,   78,
    79, 80, 81, 82, 83, 84, 91, 92, 93, 94, 257, 258, 259, 260, 261, 1028,
};
static_assert(sizeof(kLteBands) / sizeof(kLteBands[0]) == 67, "LTE list has 67 bands");
static_assert(sizeof(kNrBands) / sizeof(kNrBands[0]) == 50, "NR list has 50 bands");

template <size_t N>
constexpr bool AllPositive(const int16_t (&bands)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (bands[i] <= 0) {
            return false;
        }
    }
    return true;
}
// An empty bucket can never be mistaken for a listed band.
static_assert(AllPositive(kLteBands) && AllPositive(kNrBands), "bands are positive");

// Published once complete; a later build replaces the pointer and leaves the
// old index in place, so a lookup that already holds it stays valid.
std::atomic<const BandNode*> g_lteIndex{nullptr};
std::atomic<const BandNode*> g_nrIndex{nullptr};

struct BandList {
    const char* name;
    const int16_t* bands;
    size_t count;
    int offset;
    int16_t emptyPosition;
    std::atomic<const BandNode*>* index;
};

// Indexed by the list kind of BspGetMappedBandIdx.
const BandList kBandLists[] = {
    {"lte", kLteBands, sizeof(kLteBands) / sizeof(kLteBands[0]), 100, 68, &g_lteIndex},
    {"nr", kNrBands, sizeof(kNrBands) / sizeof(kNrBands[0]), 300, 255, &g_nrIndex},
};
constexpr int kListCount = static_cast<int>(sizeof(kBandLists) / sizeof(kBandLists[0]));

int Bucket(int band) {
    return band % kBucketCount;
}

// Only for an index that was never published.
void FreeIndex(BandNode* buckets) {
    for (int i = 0; i < kBucketCount; ++i) {
        BandNode* node = buckets[i].next;
        while (node != nullptr) {
            BandNode* next = node->next;
            delete node;
            node = next;
        }
    }
    delete[] buckets;
}

BandNode* BuildIndex(const BandList& list) {
    auto* buckets = new (std::nothrow) BandNode[kBucketCount];
    if (buckets == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < kBucketCount; ++i) {
        buckets[i] = {kEmptyBand, list.emptyPosition, nullptr};
    }
    for (size_t i = 0; i < list.count; ++i) {
        const int16_t band = list.bands[i];
        const auto position = static_cast<int16_t>(i);
        BandNode* node = &buckets[Bucket(band)];
        if (node->band == kEmptyBand) {
            node->band = band;
            node->position = position;
            continue;
        }
        // Appended at the end, so each chain keeps list order.
        while (node->next != nullptr) {
            node = node->next;
        }
        node->next = new (std::nothrow) BandNode{band, position, nullptr};
        if (node->next == nullptr) {
            FreeIndex(buckets);
            return nullptr;
        }
    }
    return buckets;
}

int FindByIndex(const BandNode* buckets, int band) {
    // Outside the int16 range a band is in no list; a negative one would also
    // give a negative bucket.
    if (band < 0 || band > std::numeric_limits<int16_t>::max()) {
        return -1;
    }
    for (const BandNode* node = &buckets[Bucket(band)]; node != nullptr; node = node->next) {
        if (node->band == band) {
            return node->position;
        }
    }
    return -1;
}

int FindByLoop(const BandList& list, int band) {
    BSP_LOGI(kTagUtils, "search %s band %d by loop", list.name, band);
    for (size_t i = 0; i < list.count; ++i) {
        if (list.bands[i] == band) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

void BspInitBandPairIdx() {
    for (const BandList& list : kBandLists) {
        const BandNode* index = BuildIndex(list);
        if (index != nullptr) {
            list.index->store(index, std::memory_order_release);
        }
        BSP_LOGI(kTagUtils, "init %s band pair:%d", list.name, index != nullptr ? 1 : 0);
    }
}

int BspGetMappedBandIdx(int kind, int band, int* out) {
    if (out != nullptr && kind >= 0 && kind < kListCount) {
        const BandList& list = kBandLists[kind];
        const BandNode* index = list.index->load(std::memory_order_acquire);
        const int position = index != nullptr ? FindByIndex(index, band) : FindByLoop(list, band);
        if (position >= 0) {
            *out = position + list.offset;
            return BSP_SUCCESS;
        }
    }
    BSP_LOGE(kTagUtils, "Not found bandidx: %d %d", kind, band);
    return BSP_ERR_FAILED;
}
