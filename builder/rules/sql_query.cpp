/*
 * Keeps an SQL text with its bound parameters and a list of filters, and turns them into a query
 * that a dataset can open. Filters are added, given values by index, and on expansion placed where
 * PlaceConditions puts them, with the column names it returns. The outcome is a run of segments
 * whose macro calls become SQL with generated parameter names, their values going to params.
 * sqlWithFilters returns that text and keeps the filters; applyFilters stores it and empties the
 * list. bindParams hands over what params holds, so it comes after either.
 */
#include "builder/rules/sql_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "builder/rules/condition_placement.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/core/exceptions.h"
#include "platform/data/db.h"
#include "platform/data/doa.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace {

// A value read from the data as the text its literal is written with: one
// that reads back to the same value, so a filter of literals selects the
// rows the bound value would (doubles with every digit they need, date-times
// with their milliseconds).
std::string value_text(const vcl::Variant& v) {
    // to_chars writes the shortest digits that read back to the same double, always with a point,
    // so the point is swapped for the configured separator: 0.5 becomes "0,5" where that is a
    // comma. Infinities and NaN fall through to VarToStr.
    if ((v.VarType() == vcl::varDouble || v.VarType() == vcl::varSingle) && std::isfinite(v.AsDouble())) {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v.AsDouble());
        std::string text(buffer, result.ptr);
        std::replace(text.begin(), text.end(), '.', vcl::FormatSettings().DecimalSeparator);
        return text;
    }
    if (v.VarType() == vcl::varDate) return vcl::FormatDateTime("ddddd hh:nn:ss.zzz", v.AsDate());
    return vcl::VarToStr(v);
}

// Prefers the value that came typed. With only text at hand, a date-time parameter is parsed from
// it and any other type is passed on as the text itself.
vcl::Variant typed_value(const SQLQuery::Param& p) {
    if (!p.value.IsEmpty()) return p.value;
    if (vcl::IsDateTimeFieldType(p.dataType)) return vcl::Variant::FromDate(vcl::StrToDateTime(p.text));
    return vcl::Variant(p.text);
}

} // namespace

// The leading colon belongs to the SQL text only; code that binds or lists a parameter cuts it off
// with substr(1).
const std::string SQLQuery::paramPrefix = ":p_sqlquery_param_";

// One stretch of the query during expansion: plain text still to be scanned, a macro call kept in
// its parts, or finished SQL. Joining the texts in order gives the result.
struct SQLQuery::Segment {
    std::string text;
    // Macro output, or the program's own SQL: never scanned for calls.
    bool frozen = false;
    // What joins two conditions, or ends the last.
    bool joint = false;
    // A call of its parts: the macro and its arguments; `valued` where the
    // second is each value of that filter in turn.
    std::string macro;
    std::vector<std::string> args;
    // Points into filters, so that list must not change while segments are in use.
    const Filter* valued = nullptr;
};

SQLQuery::SQLQuery() {
    fillOracleTypes();
}

// Null counts as an empty text. givenText is copied from sqlText, so sqlText has to be declared
// before it in the class.
SQLQuery::SQLQuery(const char* sql) : sqlText(sql ? sql : ""), givenText(sqlText) {
    fillOracleTypes();
}

// A type without an entry here is added with code 0 when bindParams first meets it for an Oracle
// dataset.
void SQLQuery::fillOracleTypes() {
    using namespace vcl;
    oracleTypes = {
        {ftUnknown, 0},     {ftString, 5},     {ftSmallint, 3},    {ftInteger, 3},   {ftWord, 3},
        {ftBoolean, 252},   {ftFloat, 4},      {ftCurrency, 4},    {ftBCD, 3},       {ftDate, 12},
        {ftTime, 187},      {ftDateTime, 187}, {ftVarBytes, 9},    {ftAutoInc, 3},   {ftBlob, 113},
        {ftCursor, 116},    {ftLargeint, 8},   {ftReference, 110}, {ftOraBlob, 113}, {ftOraClob, 112},
        {ftTimeStamp, 187},
    };
}

namespace {

// "(a IS NULL OR b IS NULL)"; empty without columns.
std::string null_test(const std::vector<std::string>& columns, vcl::TSqlDialect dialect) {
    std::string out;
    // Only the first column directly follows the opening parenthesis, so only that one goes
    // through SqlAfterParenthesis.
    for (const std::string& c : columns)
        out += (out.empty() ? "(" + vcl::SqlAfterParenthesis(c, dialect) : " OR " + c) + " IS NULL";
    return out.empty() ? out : out + ")";
}

} // namespace

// The filter has no macro of its own, so setFilterValue refuses it, but macro calls written inside
// its text are still expanded.
void SQLQuery::addFilter(const std::string& condition, Scope scope) {
    Filter f;
    f.text = condition;
    f.scope = scope;
    filters.push_back(std::move(f));
}

void SQLQuery::addFilter(const std::string& macro, std::vector<std::string> args, Scope scope) {
    Filter f;
    // The name matches in any letter case, but the table's own spelling is stored, because
    // expandSegments and readsOf later compare it exactly.
    for (const auto& entry : BaseMacros::macros())
        if (vcl::SameText(entry.first, macro)) f.macro = entry.first;
    if (f.macro.empty()) throw std::invalid_argument("SQLQuery::addFilter: no macro '" + macro + "'");
    f.text = MacroCallText(f.macro, args);
    f.args = std::move(args);
    f.scope = scope;
    filters.push_back(std::move(f));
}

std::string SQLQuery::joinFilters() const {
    std::string out;
    for (const Filter& f : filters) out += f.text + " AND ";
    // Cuts "AND " and leaves the space before it: filters a and b give "a AND b ", the same ending
    // filterSegments produces.
    if (!out.empty()) out.resize(out.size() - 4);
    return out;
}

// Returns the query with one condition placed in it and changes nothing in the object. The
// condition goes in without macro expansion, and joints are skipped, so text after it follows
// directly.
std::string SQLQuery::InjectCondition(const std::string& condition) const {
    std::string out;
    for (const placement::Piece& piece :
         placement::PlaceConditions(sqlText, {{{condition}, false}}, dialect).pieces)
        if (!piece.joint) out += piece.condition >= 0 ? piece.reads[0] : piece.text;
    return out;
}

bool SQLQuery::compoundResult() const {
    return placement::CompoundResult(sqlText, dialect);
}

// Only locates a call and replaces nothing. The arguments are appended to args without clearing
// it, and range receives the start and the offset just past the end; both stay untouched when the
// result is false.
bool SQLQuery::ExpandMacros(const std::string& text, const std::string& name, std::vector<std::string>& args,
                            int range[2], vcl::TSqlDialect dialect) {
    MacroCallAt call;
    if (!FindMacroCall(text, name, dialect, call)) return false;
    args.insert(args.end(), call.args.begin(), call.args.end());
    range[0] = static_cast<int>(call.begin);
    range[1] = static_cast<int>(call.end);
    return true;
}

std::string SQLQuery::expandText(const std::string& text, ParamMap& target, bool makeParams) {
    std::vector<Segment> segments(1);
    segments[0].text = text;
    return expandSegments(std::move(segments), target, makeParams);
}

// Replaces macro calls, one full pass per macro in the order of BaseMacros::macros(). Output is
// frozen at once, so a value or generated SQL that happens to look like a call is not expanded
// again in a later pass.
std::string SQLQuery::expandSegments(std::vector<Segment> segments, ParamMap& target, bool makeParams) {
    auto run = [&](MacroFunction fn, MacroCall& call) {
        call.dialect = dialect;
        // Each call reserves three names whether it uses them or not: with the counter at 3 it
        // gets the numbers 4, 5 and 6. As the counter is not reset here, names from earlier
        // expansions are not reused.
        if (makeParams)
            for (int k = 0; k < 3; ++k) call.names.push_back(paramPrefix + std::to_string(++paramCounter));
        std::vector<MacroValue> values;
        std::string replacement = fn(call, values);
        if (makeParams)
            for (size_t k = 0; k < values.size() && k < call.names.size(); ++k)
                target.emplace(call.names[k],
                               Param{values[k].dataType, vcl::ptInput, values[k].text, values[k].value});
        return replacement;
    };
    for (const auto& [name, fn] : BaseMacros::macros()) {
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].frozen) continue;
            if (!segments[i].macro.empty()) {
                // Waits for the pass of its own macro.
                if (segments[i].macro != name) continue;
                Segment done;
                if (const Filter* f = segments[i].valued) {
                    // Runs the macro once per value, with the value as text in the second argument
                    // and typed through call.value. Two values give "(first OR second)"; the
                    // parentheses keep a neighbouring AND from binding to just one of them.
                    for (const vcl::Variant& value : f->values) {
                        MacroCall call;
                        call.args = segments[i].args;
                        call.outsideValue = true;
                        call.value = &value;
                        if (call.args.size() > 1) call.args[1] = value_text(value);
                        done.text += (done.text.empty() ? "" : " OR ") + run(fn, call);
                    }
                    if (f->values.size() > 1) done.text = "(" + done.text + ")";
                } else {
                    MacroCall call;
                    call.args = segments[i].args;
                    done.text = run(fn, call);
                }
                done.frozen = true;
                segments[i] = std::move(done);
                continue;
            }
            MacroCallAt found;
            if (!FindMacroCall(segments[i].text, name, dialect, found)) continue;
            MacroCall call;
            call.args = std::move(found.args);
            Segment done;
            done.text = run(fn, call);
            done.frozen = true;
            Segment after;
            // The rest must be copied before the next line cuts the segment off at the call.
            after.text = segments[i].text.substr(found.end);
            segments[i].text.resize(found.begin);
            segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(done));
            segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(i) + 2, std::move(after));
            // Steps onto the frozen output, and the loop's own increment then reaches the rest, so
            // further calls of the same macro are found in this pass.
            ++i;
        }
    }
    std::string out;
    for (const Segment& s : segments) out += s.text;
    return out;
}

// Leaves out filters with no text, macro or columns, which is how an emptied filter keeps its
// index yet adds no condition. The pointers hold only until filters changes.
std::vector<const SQLQuery::Filter*> SQLQuery::pendingFilters() const {
    std::vector<const Filter*> out;
    for (const Filter& f : filters)
        if (!f.text.empty() || !f.macro.empty() || !f.nulls.empty()) out.push_back(&f);
    return out;
}

// Lists the parts of a filter that name columns, for placement to rewrite. Their order matters:
// conditionSegment puts entry k back into argument k, or takes entry 0 as the whole text.
std::vector<std::string> SQLQuery::readsOf(const Filter& f) {
    if (!f.nulls.empty()) return f.nulls;
    if (f.macro.empty()) return {f.text};
    std::vector<std::string> out;
    if (!f.args.empty()) out.push_back(f.args[0]);
    // raw's value is SQL, whose names it reads too
    if (f.macro == "raw" && f.args.size() > 1) out.push_back(f.args[1]);
    return out;
}

// Builds the segment from the names as rewritten for the spot. A null test is complete SQL and
// frozen, a plain text stays open to scanning, and a macro keeps its parts until its pass.
SQLQuery::Segment SQLQuery::conditionSegment(const Filter& f, const std::vector<std::string>& reads) const {
    Segment s;
    if (!f.nulls.empty()) {
        s.text = null_test(reads, dialect);
        s.frozen = true;
    } else if (f.macro.empty()) {
        s.text = reads.empty() ? f.text : reads[0];
    } else {
        s.text = f.text;
        s.macro = f.macro;
        s.args = f.args;
        for (size_t k = 0; k < reads.size() && k < s.args.size(); ++k) s.args[k] = reads[k];
        if (!f.values.empty()) s.valued = &f;
    }
    return s;
}

// Joins the conditions with their names as given, without placing them in a query; the last one is
// followed by a single space.
std::vector<SQLQuery::Segment> SQLQuery::filterSegments(const std::vector<const Filter*>& chosen) const {
    std::vector<Segment> out;
    for (size_t i = 0; i < chosen.size(); ++i) {
        out.push_back(conditionSegment(*chosen[i], readsOf(*chosen[i])));
        Segment joint;
        joint.text = i + 1 < chosen.size() ? " AND " : " ";
        joint.joint = true;
        out.push_back(std::move(joint));
    }
    return out;
}

// Expands base with the pending filters placed in it, adding new parameters to target and
// rebuilding selections. Without filters only the macro calls in base are expanded.
std::string SQLQuery::expandWithFilters(const std::string& base, ParamMap& target) {
    selections.clear();
    const std::vector<const Filter*> chosen = pendingFilters();
    if (chosen.empty()) return expandText(base, target, true);
    std::vector<placement::Condition> conditions;
    for (const Filter* f : chosen) conditions.push_back({readsOf(*f), f->scope == Scope::Result});
    const placement::Placed placed = placement::PlaceConditions(
        base, conditions, dialect, {resultNames.empty() ? nullptr : &resultNames, tableColumns, asks});
    std::vector<Segment> segments;
    for (const placement::Piece& piece : placed.pieces) {
        if (piece.condition >= 0) {
            // The piece's number counts within chosen, not filters: if filter 0 is empty,
            // condition 0 is filter 1.
            segments.push_back(conditionSegment(*chosen[static_cast<size_t>(piece.condition)], piece.reads));
        } else {
            Segment& s = segments.emplace_back();
            s.text = piece.text;
            s.joint = piece.joint;
        }
    }
    std::string out = expandSegments(std::move(segments), target, true);
    for (const placement::GroupSelection& g : placed.groups) {
        const Filter& f = *chosen[static_cast<size_t>(g.condition)];
        ParamMap unused;
        // Expanded a second time without parameters, so the condition is shown with its values
        // written out and target gains nothing.
        const std::string shown = expandSegments({conditionSegment(f, readsOf(f))}, unused, false);
        selections.push_back(
            GroupSelection{vcl::Trim(shown), g.names, g.unknown, g.after, g.detail, g.unsure});
    }
    return out;
}

// Drops parameters that the text does not name. Since every expansion makes new names, those of
// the previous one would otherwise pile up and be bound to a query that lacks them.
void SQLQuery::keepParamsOf(const std::string& text) {
    std::vector<std::string> names;
    vcl::ParseSqlParams(text, names, dialect);
    const std::set<std::string> used(names.begin(), names.end());
    for (auto it = params.begin(); it != params.end();)
        it = used.count(it->first.substr(1)) ? std::next(it) : params.erase(it);
}

void SQLQuery::applyFilters() {
    // Works on a copy, so an exception during expansion leaves the text, the parameters and the
    // filters as they were.
    ParamMap next = params;
    std::string text = expandWithFilters(sqlText, next);
    sqlText = std::move(text);
    params = std::move(next);
    filters.clear();
    keepParamsOf(sqlText);
}

std::string SQLQuery::filterText() {
    ParamMap unused;
    return expandSegments(filterSegments(pendingFilters()), unused, false);
}

// Gives the conditions with typed values for use outside the query. The parameters stay local, so
// params is unchanged, though the name counter moves on.
FilterCondition SQLQuery::filterCondition() {
    ParamMap local;
    FilterCondition out;
    out.text = expandSegments(filterSegments(pendingFilters()), local, true);
    for (const auto& [name, p] : local) out.values.emplace(name, typed_value(p));
    return out;
}

// Leaves sqlText and the filters alone, so a filter can get another value and the call be
// repeated. Params then matches the returned text, not sqlText.
std::string SQLQuery::sqlWithFilters() {
    ParamMap next = params;
    std::string text = expandWithFilters(sqlText, next);
    params = std::move(next);
    keepParamsOf(text);
    return text;
}

void SQLQuery::setFilterValue(int index, const std::string& value) {
    setFilterValue(index, vcl::Variant(value));
}

void SQLQuery::setFilterValue(int index, const vcl::Variant& value) {
    setFilterValues(index, std::vector<vcl::Variant>{value});
}

// The index is the order of adding, emptied filters included. Values replace earlier ones and need
// a filter made from a macro and its arguments.
void SQLQuery::setFilterValues(int index, const std::vector<vcl::Variant>& values) {
    if (index < 0 || static_cast<size_t>(index) >= filters.size())
        throw std::out_of_range("SQLQuery::setFilterValue: no filter " + std::to_string(index));
    if (values.empty()) throw std::invalid_argument("SQLQuery::setFilterValues: no value");
    Filter& f = filters[static_cast<size_t>(index)];
    if (f.macro.empty())
        throw std::invalid_argument("SQLQuery::setFilterValue: filter " + std::to_string(index) +
                                    " is no macro of its parts");
    if (f.args.size() < 3) {
        RetCode = RetCodeQuery;
        throw vcl::Exception("Too few arguments for the macro '" + f.macro + "'");
    }
    // Arguments past the third are dropped. The second keeps its original text here; the values
    // stand in for it only on expansion.
    f.args.resize(3);
    f.text = MacroCallText(f.macro, f.args);
    f.values.clear();
    for (const vcl::Variant& value : values)
        f.values.push_back(value.IsEmpty() ? vcl::Variant::Null() : value);
}

// Replaces the whole filter, so a former macro and its values are gone and setFilterValue then
// refuses this index. An empty text switches the condition off without shifting the other indexes.
void SQLQuery::setFilterCondition(int index, const std::string& text, Scope scope) {
    if (index < 0 || static_cast<size_t>(index) >= filters.size())
        throw std::out_of_range("SQLQuery::setFilterCondition: no filter " + std::to_string(index));
    Filter f;
    f.text = text;
    f.scope = scope;
    filters[static_cast<size_t>(index)] = std::move(f);
}

void SQLQuery::setNullCondition(int index, const std::vector<std::string>& columns) {
    if (index < 0 || static_cast<size_t>(index) >= filters.size())
        throw std::out_of_range("SQLQuery::setNullCondition: no filter " + std::to_string(index));
    Filter f;
    f.nulls = columns;
    // The text serves joinFilters, while placement works from the column list. Without columns
    // both are empty and the filter adds no condition.
    f.text = null_test(columns, dialect);
    f.scope = Scope::Result;
    filters[static_cast<size_t>(index)] = std::move(f);
}

// Looks at sqlText alone, ignoring letter case, so filters not yet applied are not covered. It
// raises at the first name without a parameter.
void SQLQuery::checkPlaceholders(const std::string& where) const {
    std::vector<std::string> names;
    vcl::ParseSqlParams(sqlText, names, dialect);
    for (const std::string& name : names) {
        const bool bound = std::any_of(params.begin(), params.end(), [&](const auto& param) {
            return vcl::SameText(param.first.substr(1), name);
        });
        if (bound) continue;
        RetCode = 300;
        throw TFException("Placeholder \":" + name + "\" in tag \"SQL\" of \"" + where +
                          "\" is not bound by any parameter, master field or macro");
    }
}

void SQLQuery::checkClosed(const std::string& where) const {
    vcl::TSqlToken open;
    // Passes when the text ends properly, and also when it ends inside something the dialect
    // accepts unclosed.
    if (!vcl::SqlUnclosedEnd(sqlText, dialect, open) || !vcl::SqlRefusesUnclosed(dialect, open)) return;
    RetCode = 300;
    throw TFException("The SQL in tag \"SQL\" of \"" + where + "\" ends inside " +
                      vcl::SqlUnclosedText(sqlText, open) + ", which is never closed" +
                      (open.IsComment() ? ": PostgreSQL refuses a comment that is never closed" : ""));
}

std::vector<std::string> SQLQuery::paramList() const {
    std::vector<std::string> lines;
    if (params.empty()) return lines;
    lines.emplace_back("param list:");
    // Shows the text form of a value, not the typed one, as in "@p_sqlquery_param_1 = South" after
    // a tab.
    for (const auto& [name, p] : params) lines.push_back("\t@" + name.substr(1) + " = " + p.text);
    return lines;
}

std::string SQLQuery::paramListText() const {
    std::string out;
    for (const std::string& line : paramList()) out += (out.empty() ? "" : "\n") + line;
    return out;
}

void SQLQuery::bindParams(vcl::TParams* target) const {
    for (const auto& [name, p] : params) {
        const std::string bound = name.substr(1);
        vcl::TParam* param = target->FindParam(bound);
        // A parameter the dataset already has is reused; one is created only when the name is not
        // found.
        if (!param) param = target->CreateParam(p.dataType, bound, p.paramType);
        if (vcl::IsDateTimeFieldType(p.dataType) && p.value.IsEmpty())
            param->SetAsDateTime(vcl::StrToDateTime(p.text));
        else
            param->SetValue(typed_value(p));
    }
}

void SQLQuery::bindParams(vcl::TParameters* target) const {
    for (const auto& [name, p] : params) {
        const std::string bound = name.substr(1);
        vcl::TParameter* param = target->FindParam(bound);
        if (!param) {
            param = target->AddParameter();
            param->SetName(bound);
            // Type and direction are set only on a parameter added here; an existing one keeps its
            // own.
            param->SetDataType(p.dataType);
            param->SetDirection(vcl::pdInput);
        }
        param->SetValue(typed_value(p));
    }
}

void SQLQuery::bindParams(vcl::TOracleDataSet* dataset) {
    // Removes all variables declared on the dataset, the caller's own included, so that names from
    // an earlier text do not linger.
    dataset->ClearVariables();
    dataset->DeleteVariables();
    for (const auto& [name, p] : params) {
        const std::string bound = name.substr(1);
        // emplace returns the existing entry when the type is known and adds code 0 otherwise.
        auto it = oracleTypes.emplace(p.dataType, 0).first;
        dataset->DeclareVariable(bound, it->second);
        dataset->SetVariable(bound, typed_value(p));
    }
}
