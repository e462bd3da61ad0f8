#include "builder/rules/retcode.h"

int RetCode = 0;

namespace {

// Whether RetCode holds the 200 that SetSkippedRetCode set.
bool skipped_only = false;

} // namespace

void SetDefaultRetCode(int code) {
    if (RetCode == 0 || (RetCode == RetCodeNoData && skipped_only)) {
        RetCode = code;
        skipped_only = false;
    }
}

void SetSkippedRetCode() {
    if (RetCode != 0) return;
    RetCode = RetCodeNoData;
    skipped_only = true;
}
