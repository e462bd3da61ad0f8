/*
 * Overrides the owned collection's update and notification hooks, dropping an EndUpdate that has
 * no open bracket.
 */
#include "components/foundation/weak_ref.h"

namespace Quorvelcube {

void TWRefOwnedCollection::EndUpdate() {
    if (UpdateCount() != 0) inherited::EndUpdate();
}

void TWRefOwnedCollection::Notify(vcl::TCollectionItem* item, vcl::TCollectionNotification action) {
    inherited::Notify(item, action);
}

} // namespace Quorvelcube
