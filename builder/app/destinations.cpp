/*
 * Works out the names of the destination cubes and has one generated per combination of master
 * values. GenerateDestCubes goes through the combinations twice with one cursor: first it checks
 * each name against the run's inputs and log, then it sets the filters, extends the grid titles
 * and calls GenerateCube. DestinationPath reads the same element beforehand but stays quiet about
 * errors, which are left for the generation to report. RetCode is shared with the rest of the run.
 */
#include "builder/app/destinations.h"

#include <algorithm>
#include <cstring>

#include "builder/app/cube_steps.h"
#include "builder/app/face_form.h"
#include "builder/app/generate_cube.h"
#include "builder/app/rule_text.h"
#include "builder/app/run_inputs.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/codepage/codepage.h"
#include "platform/codepage/nls.h"
#include "platform/os/safe_file.h"
#include "platform/sysutils/strutils.h"

using rule_text::child_element;
using rule_text::rule_error;

namespace {

// Dot, slash and backslash are not in the list, so a master value can neither name another folder
// nor add an extension.
constexpr const char* SafeFileNameChars = "$%'?{}~`!#()_ ";

bool kept_ascii(char c) {
    // strchr also finds the string's closing zero, so a zero byte would pass as allowed without
    // the check before it.
    return vcl::IsCharAlphaNumericA(c) || (c != '\0' && std::strchr(SafeFileNameChars, c));
}

DOMImpl::Element* dest_element(TFaceForm& form) {
    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    if (!root || root->getNodeName() != "MicroCubeScript") return nullptr;
    return child_element(root, "DestMicrocube");
}

std::string dest_text(TFaceForm& form, DOMImpl::Element* dest) {
    return form.ConvertElementText(rule_text::trim4(dest->getElementCharData()), "DestMicrocube");
}

} // namespace

// A character that may not stay becomes one "-", whatever its length in bytes. Different values
// can therefore give the same part: "a/b" and "a:b" both become "a-b". GenerateDestCubes deals
// with such clashes.
std::string SafeFileNamePart(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const bool utf8 = vcl::AnsiIsUtf8();
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!utf8 || static_cast<unsigned char>(c) < 0x80) {
            out += kept_ascii(c) ? c : '-';
            ++i;
            continue;
        }
        const size_t start = i;
        char32_t cp = 0;
        const bool valid = vcl::NextUtf8Char(text, i, cp);
        // The letter test takes a single 16-bit unit, so code points above 0xFFFF are replaced
        // without being tested.
        if (valid && cp <= 0xFFFF && vcl::IsCharAlphaNumericW(static_cast<char16_t>(cp)))
            out.append(text, start, i - start);
        else
            out += '-';
    }
    return out;
}

DestinationName SplitDestination(const std::string& destination) {
    const size_t slash = destination.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = destination.rfind('.');
    // A dot before the last slash belongs to a folder. In "a.b/c.d.cube" the name starts at 4 and
    // the last dot is at 7, so the base is "a.b/c.d".
    if (dot == std::string::npos || dot < nameStart) return {destination, ""};
    return {destination.substr(0, dot), destination.substr(dot)};
}

std::string DestinationPath(TFaceForm& form) {
    DOMImpl::Element* dest = dest_element(form);
    if (!dest) return {};
    // Raising the error can change RetCode, so the old value is kept and put back when the error
    // is swallowed.
    const int code = RetCode;
    try {
        return dest_text(form, dest);
    } catch (TFException&) {
        // Reported when the cubes are generated.
        RetCode = code;
        return {};
    }
}

// Must run before the title is extended, since it records the title to be restored. Returns null
// for a chart; the pointer stays owned by the holder.
TViewControl* CaptureViewState(ViewHolder& holder) {
    holder.WasActive = holder.Control->ViewActive();
    holder.Title = holder.Control->Title();
    return holder.Control->IsGrid() ? holder.Control.get() : nullptr;
}

void GenerateDestCubes(TFaceForm& form, TTemplateCubeSteps& steps) {
    DOMImpl::Element* root = form.Document ? form.Document->getDocumentElement() : nullptr;
    if (!root || root->getNodeName() != "MicroCubeScript") return;
    DOMImpl::Element* dest = dest_element(form);
    if (!dest) rule_error(300, "Tag DestMicrocube is not defined");
    const std::string destination = dest_text(form, dest);
    const DestinationName parts = SplitDestination(destination);
    bool subQuery = false;
    if (DOMImpl::Element* masters = child_element(root, "MasterFields"))
        if (DOMImpl::Element* mode = child_element(masters, "Mode"))
            subQuery = vcl::AnsiLowerCase(vcl::Trim(mode->getElementCharData())) == "subquery";

    struct Position {
        const MasterRecord* master;
        std::map<std::string, MasterValue>::const_iterator at;
    };
    std::vector<Position> cursor;
    // Masters without values are left out; otherwise they would make the number of combinations
    // zero. The iterators point into MasterFieldList, which must not change during the loops.
    for (const MasterRecord& m : form.MasterFieldList)
        if (!m.Values.empty()) cursor.push_back({&m, m.Values.begin()});

    // A device, a FIFO or a descriptor is no name to derive others from:
    // nothing is made beside it. A null device takes every cube; any other
    // stream takes one.
    const vcl::TOutputTarget target = vcl::ExamineOutput(destination);
    const bool derived = target.Kind == vcl::TOutputTarget::File;
    uint64_t combinations = 1;
    // The cap after each factor keeps the product from wrapping round to a small number when there
    // are many masters.
    for (const Position& p : cursor)
        combinations = std::min<uint64_t>(combinations * p.master->Values.size(), uint64_t(1) << 32);
    if (target.Kind == vcl::TOutputTarget::Stream && combinations > 1)
        rule_error(300, "The destination cube \"" + destination + "\" is " + target.What +
                            ", which takes one cube, not the " + std::to_string(combinations) +
                            " of the master values' combinations");

    const auto file_name = [&] {
        if (!derived) return destination;
        std::string name = parts.Base;
        for (const Position& p : cursor) name += "_" + SafeFileNamePart(p.at->second.FileTag);
        return name + parts.Extension;
    };
    // The next combination; false after the last.
    const auto advance = [&] {
        // Counts like an odometer with the first master fastest. With 3 and 2 values the second
        // moves on after every third step. After the last combination all positions are back at
        // the start, so the second loop needs no reset.
        for (Position& p : cursor) {
            if (++p.at != p.master->Values.end()) return true;
            p.at = p.master->Values.begin();
        }
        return false;
    };
    // No cube is made before every name is known not to be an input, nor
    // the log. The log holds the run's lines by then: it is given back as
    // the run found it, and the lines go where those of a log not opened go.
    do {
        RefuseOverwritingInput(form.RunInputs, "destination cube", file_name());
        const std::string log =
            derived ? OverwrittenInputMessage({{"log file", form.LogName()}}, "destination cube", file_name())
                    : std::string();
        if (!log.empty()) {
            form.LogFile.Withdraw("The run log \"" + form.LogName() + "\" is left as it was: " + log);
            rule_error(300, log);
        }
    } while (advance());
    form.LogFile.Settle();

    // The files this run wrote, with the master values they hold.
    std::map<std::string, std::string> written;
    do {
        const std::string fileName = file_name();
        // Each master sets its own condition through FilterIndex, with bound values in subquery
        // mode and row values otherwise.
        for (const Position& p : cursor)
            form.DetailQuery.setFilterValues(p.master->FilterIndex,
                                             subQuery ? p.at->second.BoundValues : p.at->second.RowValues);

        std::string values;
        for (const Position& p : cursor) values += (values.empty() ? "'" : ", '") + p.at->first + "'";
        // A name that is not derived is the same for each combination, so a repeat is no clash
        // there.
        const auto earlier = derived ? written.find(fileName) : written.end();
        if (earlier != written.end()) {
            // Keys that differ only in characters a file name cannot hold:
            // the first file keeps its data.
            SetDefaultRetCode(500);
            form.WriteLog(
                "#%03i Error generating cube: master values %s give the file \"%s\", which this run "
                "wrote for master values %s",
                RetCode, values, fileName, earlier->second);
        } else {
            for (ViewHolder& holder : form.ViewHolders) {
                // Titles are captured anew for each cube, which relies on the previous cube's
                // suffixes having been removed by then.
                TViewControl* grid = CaptureViewState(holder);
                if (!grid) continue;
                for (const Position& p : cursor)
                    grid->SetTitle(grid->Title() + p.master->Prefix + p.at->second.Title + p.master->Postfix);
            }
            // A name that is not derived does not tell the combination.
            const std::string shown = derived || cursor.empty() ? "" : "master values " + values;
            // The name is recorded only on success, so a combination without a cube does not block
            // a later one of the same name.
            if (GenerateCube(form, steps, fileName, subQuery, shown)) written.emplace(fileName, values);
        }
    } while (advance());
    LogRowsOfNullKeys(form);
}
