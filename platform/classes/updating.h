// Changes to a string list or collection made as one update, so that its
// observers hear of them once at the end.
#pragma once

namespace vcl::detail {

// The update also ends when the change throws; the exception goes on.
template <class List, class Change> void while_updating(List& list, Change&& change) {
    list.BeginUpdate();
    try {
        change();
    } catch (...) {
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

} // namespace vcl::detail
