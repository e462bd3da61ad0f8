// The package's unit entries. Each unit's Initialize does its set-up on the
// first call only and its Finalize the tear-down on the call that balances
// that first one; the program calls them in the order of Units() at start
// and in reverse order at exit (vcl::TUnitsGuard does both).
//
//   Xmlds_dataset   compiles the URL pattern; at the end releases it and the
//                   FTP pattern
//   Cxmldataset     registers TQuorvelXMLDataSet for component streams; at
//                   the end unregisters it and releases the wildcard pattern
//   the others      nothing to do
#pragma once

#include <span>

#include "platform/core/units.h"

namespace Xmlds_commonstrings {
void Initialize();
void Finalize();
} // namespace Xmlds_commonstrings

namespace Xmlds_saxhandler {
void Initialize();
void Finalize();
} // namespace Xmlds_saxhandler

namespace Xmlds_saxreader {
void Initialize();
void Finalize();
} // namespace Xmlds_saxreader

namespace Xmlds_dataset {
void Initialize();
void Finalize();
} // namespace Xmlds_dataset

namespace Xmlexp_export {
void Initialize();
void Finalize();
} // namespace Xmlexp_export

namespace Cxmldataset {
void Initialize();
void Finalize();
} // namespace Cxmldataset

namespace Fenwyx {
// The six units in initialisation order.
std::span<const vcl::TUnitEntry> Units();
} // namespace Fenwyx
