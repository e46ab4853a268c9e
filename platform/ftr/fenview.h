#ifndef BSPADAPTEE_PLATFORM_FTR_FENVIEW_H
#define BSPADAPTEE_PLATFORM_FTR_FENVIEW_H

// The platform's event facility (libfenview.so): an event is an id and a list
// of keyed entries, built, reported and destroyed on the calling thread.
//
// Off the phone a stand-in appends each reported event as one JSON line to
// data/log/fenview/events.log under $BSPADAPTEE_ROOT, its entries in the
// order they were put:
//   {"event":901002019,"entries":[{"key":"F1NAME","string":"TT CP CRASH"}]}

#include <memory>
#include <string>

#define FENVIEW_API __attribute__((visibility("default")))

class FENVIEW_API FenEvent {
public:
    explicit FenEvent(int eventId);
    ~FenEvent();
    FenEvent(const FenEvent&) = delete;
    FenEvent& operator=(const FenEvent&) = delete;

    // Each returns 0 when the entry was added.
    int PutString(const std::string& key, const std::string& value);
    int PutInt(const std::string& key, int value);
    int PutFloat(const std::string& key, float value);

    int GetEventId() const { return m_eventId; }

private:
    friend class FenView;
    struct Entries;

    int m_eventId;
    std::unique_ptr<Entries> m_entries;
};

class FENVIEW_API FenView {
public:
    // Hands the event to the platform; 0 when it was taken.
    static int Report(FenEvent& event);
};

#endif  // BSPADAPTEE_PLATFORM_FTR_FENVIEW_H
