/*
 * Puts a template's grids and charts behind the one TViewControl interface. The lister walks a
 * slice's children, chooses an adapter by the type of view and wraps the control found there; each
 * adapter then forwards calls to that control.
 */
#include "builder/app/view_controls.h"

#include "components/chart/quorvel_chart.h"
#include "components/grid/grid_settings.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"
#include "components/views/view_fields.h"

using namespace Quorvelcube;

namespace {

class GridControl : public TViewControl {
public:
    explicit GridControl(TQuorvelGrid* grid) : grid_(grid) {}
    bool IsGrid() const override { return true; }
    bool ViewActive() override { return grid_->get_view()->get_active(); }
    void SetViewActive(bool active) override { grid_->get_view()->set_active(active); }
    std::string Title() override { return grid_->TitleSettings()->get_text(); }
    void SetTitle(const std::string& title) override { grid_->TitleSettings()->set_text(title); }
    void MakeViewFactsVisible() override {
        TViewFacts* facts = grid_->get_view()->get_facts();
        // Only switches facts on; a fact already visible stays so.
        for (int i = 0; i < facts->Count(); ++i) facts->Items(i)->set_visible(true);
    }

private:
    // Not owned: the grid must outlive this adapter, however long callers share it.
    TQuorvelGrid* grid_;
};

class ChartControl : public TViewControl {
public:
    explicit ChartControl(TQuorvelChart* chart) : chart_(chart) {}
    bool IsGrid() const override { return false; }
    bool ViewActive() override { return chart_->get_view()->get_active(); }
    void SetViewActive(bool active) override { chart_->get_view()->set_active(active); }
    std::string Title() override { return std::string(); }
    void SetTitle(const std::string&) override {}
    // Does nothing, so a caller can run it over mixed controls without asking IsGrid first.
    void MakeViewFactsVisible() override {}

private:
    TQuorvelChart* chart_;
};

} // namespace

TViewControlLister TemplateViewControls() {
    return [](TQuorvelSlice* slice) {
        std::vector<std::shared_ptr<TViewControl>> out;
        for (TNodeComponent* node : slice->get_children()) {
            if (auto* view = dynamic_cast<TGridView*>(node)) {
                // A view without a grid is skipped, so positions in the result count controls, not
                // children: a grid view, another node and a chart view give entries 0 and 1.
                if (TQuorvelGrid* grid = view->grid()) out.push_back(std::make_shared<GridControl>(grid));
            } else if (auto* view = dynamic_cast<TChartView*>(node)) {
                // The cast also yields null for a missing chart or one of another class, and that
                // view is left out.
                if (auto* chart = dynamic_cast<TQuorvelChart*>(view->chart()))
                    out.push_back(std::make_shared<ChartControl>(chart));
            }
        }
        return out;
    };
}
