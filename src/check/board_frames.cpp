/*
 * Sorts decoded frames into the board's and others: a reference reading above a board's range
 * together with a failed judgement marks a frame as foreign, and the gate then refuses it and the
 * frames that follow for a while.
 */
#include "board_frames.h"

#include "link/board_status.h"

#include <algorithm>

namespace kzd {

bool BoardCanSend(int rawRef) {
    return rawRef <= kHighestBoardRawRef;
}

bool FromNoBoard(const Limits& limits, bool resetRequested, const BoardStatus& decoded) {
    if (BoardCanSend(decoded.RawRef)) {
        return false;
    }
    const FrameJudgements judgements = JudgeFrame(limits, decoded, resetRequested);
    return std::find(judgements.begin(), judgements.end(), Judgement::Fail) != judgements.end();
}

bool BoardFrameGate::Take(bool fromNoBoard, Clock::time_point now) {
    if (fromNoBoard) {
        latestFromNoBoard_ = now;
    }
    // Ordinary frames refused here do not lengthen the distrust, since only a foreign one moves
    // its start.
    if (fromNoBoard || (latestFromNoBoard_ && now - *latestFromNoBoard_ < distrust_)) {
        notTaken_.Bytes += kStatusFrameSize;
        ++notTaken_.Reads;
        return false;
    }
    notTaken_ = {};
    return true;
}

LineTraffic BoardFrameGate::Unread(const LineTraffic& unframed) const {
    return {unframed.Bytes + notTaken_.Bytes, unframed.Reads + notTaken_.Reads};
}

} // namespace kzd
