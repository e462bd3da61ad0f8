// A drop-down filter list on a shown form, filled by the test's values when
// it opens and recording what it tells its owner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "components/grid/filter_test_util.h"

namespace Quorvelcube::testing {

struct DropDownFixture {
    using Value = std::pair<std::string, Quorvelenums::TFilterState>;

    DropDownFixture() {
        form = shown_form();
        other = vcl::Create<vcl::TEdit>(form.get());
        other->SetParent(form.get());
        other->SetBounds(300, 0, 80, 20);
        drop_down = vcl::Create<TDropDownFilterList>(form.get());
        drop_down->SetVisible(false);
        drop_down->SetParent(form.get());
        drop_down->OnFillFilter = [this](vcl::TObject*) {
            ++fills;
            for (const Value& v : values) drop_down->InsertValue(drop_down->ValueCount(), v.first, v.second);
            if (single) drop_down->set_disallow_multiple_checks(true);
        };
        drop_down->OnCloseFilter = [this](vcl::TObject*, int32_t result) {
            closes.push_back(result);
            checks_at_close = checks(drop_down);
            if (raise_on_close) throw vcl::Exception("close failed");
        };
        drop_down->OnFilterClosed = [this](vcl::TObject*) { ++closed; };
        drop_down->OnMoveItem = [this](vcl::TObject*, int32_t from, int32_t to) {
            moves.emplace_back(from, to);
        };
    }

    // The form first: its windows take the focus along while they go.
    ~DropDownFixture() { form.reset(); }

    void open(const vcl::TRect& area = vcl::Rect(10, 30, 390, 290)) { drop_down->ShowFilterList(area); }
    filter_list_t* list() const { return drop_down->value_list(); }
    filter_edit_t* panel() const { return drop_down->search_panel(); }
    // A click in the middle of a toolbar button, through the drop-down.
    void press(int32_t number) {
        TFilterListButton* b = drop_down->button(number);
        click(drop_down, b->Left() + 8, b->Top() + 8);
    }
    // Applies a search text as Enter in the search edit does.
    void search(const std::string& text) {
        panel()->edit()->SetText(text);
        key(panel()->edit(), vcl::VK_RETURN);
    }

    vcl::TOwned<vcl::TForm> form;
    vcl::TEdit* other = nullptr;
    TDropDownFilterList* drop_down = nullptr;
    std::vector<Value> values{{"North", Quorvelenums::fs_Visible},
                              {"South", Quorvelenums::fs_FilteredOut},
                              {"East", Quorvelenums::fs_Visible},
                              {"West", Quorvelenums::fs_Hidden},
                              {"Northeast", Quorvelenums::fs_Visible}};
    bool single = false;
    bool raise_on_close = false;
    int fills = 0;
    int closed = 0;
    std::vector<int32_t> closes;
    std::string checks_at_close;
    std::vector<std::pair<int32_t, int32_t>> moves;
};

} // namespace Quorvelcube::testing
