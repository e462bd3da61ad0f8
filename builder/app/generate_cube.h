// The generation of one cube: the detail dataset is reopened with the
// current combination's conditions (put into its SQL in sub-query mode, or
// set as its record filter in filter mode), the template cube is activated
// over it, the template's slice and view state is restored, and the cube is
// saved under `fileName`.
//
// A combination without detail rows logs "\t\t#200 No data in Detail query:
// <description>" and writes no file; RetCode becomes 200 unless an earlier
// failure set a code (which stays). A failure from preparing the query to
// saving is logged as "#<code> Error generating cube: <class>: <message>\n
// Sql query: <description>" (plus " " for data-access errors), with 100 for
// a refused log-on or 500 while no failure was reported (0, or the 200 of a
// skipped cube), and the call returns, so the
// next combination is generated. Failures before that (closing the
// datasets and the cube) and exceptions outside the class library's family
// pass to the caller. The grid and chart titles are put back in every case.
#pragma once

#include <string>

class TFaceForm;
class TTemplateCubeSteps;

// True when the cube was saved under `fileName`. `combination`, when not
// empty, follows the file name in the log line of the save ("Saving cube
// /dev/null for master values 'East'..."), for a name that does not tell
// which cube it is.
bool GenerateCube(TFaceForm& form, TTemplateCubeSteps& steps, const std::string& fileName, bool subQuery,
                  const std::string& combination);
