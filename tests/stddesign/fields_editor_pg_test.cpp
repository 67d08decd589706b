// The fields editor and the TTable palette entry on PostgreSQL: a table
// placed under a server connection is its table class, its columns come from
// the server, and a table that is gone is named in the error. Skipped
// without a server (run under scripts/pg-test-server).
#include "FieldsEditor.h"
#include "StdReg.h"
#include "pgfixture.h"

using namespace pgtest;

TEST_F(PgTest, TheFieldsEditorListsAServersColumns) {
    LoadExample();
    TComponent* placed = TableChoiceClass().Create(Form.get());
    auto* customers = dynamic_cast<TPgTable*>(placed);
    ASSERT_NE(customers, nullptr) << placed->ClassName();
    customers->SetName("Customers");
    EXPECT_EQ(customers->Connection(), Conn);
    customers->SetTableName("customers");
    TFormDesigner designer(Form.get());
    AddFieldComponents(*customers, {"name", "ID"}, &designer);
    AddAllFieldComponents(*customers, &designer);
    std::string fields;
    for (TField* f : FieldComponents(*customers)) fields += f->Name() + ":" + f->ClassName() + " ";
    EXPECT_EQ(fields,
              "CustomersName:TStringField CustomersId:TIntegerField CustomersCity:TStringField "
              "CustomersEmail:TStringField ");
    EXPECT_FALSE(customers->Active());
    EXPECT_FALSE(Conn->Connected());
    EXPECT_EQ(designer.ModifiedCount(), 2);

    customers->SetTableName("suppliers");
    const std::string e = ErrorOf<EDatabaseError>([&] { AvailableColumns(*customers); });
    EXPECT_TRUE(Has(e, "Cannot list the columns of Form1.Customers: ")) << e;
    EXPECT_TRUE(Has(e, "suppliers")) << e;
    EXPECT_FALSE(Conn->Connected());
}
