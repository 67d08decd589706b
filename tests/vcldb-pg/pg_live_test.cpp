// A navigator link over PostgreSQL: a refresh picks up another session's
// changes and keeps what was open; a poll refreshes once the server's
// statistics show another session's change.
#include "FTreenav.h"
#include "NavigatorLink.h"
#include "TreeShape.h"
#include "pgfixture.h"

#include <chrono>
#include <thread>

using namespace pgtest;
using vesker::TBrennikNavigator;
using vesker::TNavigatorLink;

TEST_F(PgTest, NavigatorLinkRefreshesAndPollsAnotherSessionsChanges) {
    LoadExample();
    TPgTable* staff = Table("Staff", "employees");
    auto* nav = new TBrennikNavigator(Form.get());
    nav->SetDataFieldID("id");
    nav->SetDataFieldShow("name");
    nav->SetDataFieldParent("manager_id");
    nav->SetDataSource(Source("StaffSource", staff));
    staff->Open();
    nav->setactive(true);
    auto* link = new TNavigatorLink(Form.get());
    link->SetNavigator(nav);
    TTreeNode* agnes = nav->Items().GetFirstNode();
    TTreeNode* priya = agnes->GetFirstChild()->GetNextSibling();
    agnes->Expand(false);
    priya->Expand(false);
    nav->SetSelection(priya->GetFirstChild());  // Chen Wei

    Raw.Exec("UPDATE employees SET name = 'Chen W.' WHERE id = 7");
    link->Refresh();
    EXPECT_EQ(testsupport::TreeShape(*nav),
              "Agnes Moreau[Tomasz Nowak[Owen Hughes,Lena Vogel,Jonas Berg],Priya Raman[Chen W.[Mikko Virtanen,Ada "
              "Okafor,Rui Costa],Sara Lind]],Hanna Weiss");
    ASSERT_NE(nav->Selected(), nullptr);
    EXPECT_EQ(nav->Selected()->Text(), "Chen W.");
    EXPECT_TRUE(nav->Items().GetFirstNode()->Expanded());

    // The first poll takes the count; another session's change moves it once
    // the server's statistics have it.
    link->Poll();
    Raw.Exec("SELECT pg_stat_force_next_flush()");
    Raw.Exec("UPDATE employees SET name = 'Hanna W.' WHERE id = 12");
    bool refreshed = false;
    for (int i = 0; i < 100 && !refreshed; ++i) {
        refreshed = link->Poll();
        if (!refreshed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(refreshed);
    EXPECT_EQ(nav->Items().GetFirstNode()->GetNextSibling()->Text(), "Hanna W.");
    EXPECT_EQ(nav->Selected()->Text(), "Chen W.");
}
