// PostgreSQL queries: named parameters sent as $n, values from a data
// source, KeyFields, errors and ExecSQL; and forms that hold the
// PostgreSQL components.
#include "pgfixture.h"

#include "Filer.h"

using namespace vcl;
using namespace pgtest;

namespace {
class PgQuery : public PgTest {
protected:
    TPgQuery* Query(const char* name, const std::string& sql) {
        auto* q = new TPgQuery(Form.get());
        q->SetName(name);
        q->SetConnection(Conn);
        q->SetSQL(sql);
        return q;
    }
};
} // namespace

TEST(PgSQLText, NamedParametersBecomePositional) {
    struct Case {
        const char* Sql;
        const char* Server;
        std::vector<std::string> Names;
    } cases[] = {
        {"SELECT :a, :b, :A", "SELECT $1, $2, $1", {"a", "b"}},
        {"SELECT x::int, y::text[] FROM t WHERE z = :z", "SELECT x::int, y::text[] FROM t WHERE z = $1", {"z"}},
        {"SELECT ':no', 'it''s :no', \":no\", \"a\"\":no\", :yes", "SELECT ':no', 'it''s :no', \":no\", \"a\"\":no\", $1",
         {"yes"}},
        {"SELECT E'\\' :no', :yes", "SELECT E'\\' :no', $1", {"yes"}},
        {"SELECT $$ :no $$, $tag$ :no $ $tag$, :yes", "SELECT $$ :no $$, $tag$ :no $ $tag$, $1", {"yes"}},
        {"SELECT a$b, :x -- :no\n, :y", "SELECT a$b, $1 -- :no\n, $2", {"x", "y"}},
        {"/* :no /* :no */ :no */ SELECT :yes", "/* :no /* :no */ :no */ SELECT $1", {"yes"}},
        {"SELECT :_p1, :p_2", "SELECT $1, $2", {"_p1", "p_2"}},
        {"SELECT 'unclosed :no", "SELECT 'unclosed :no", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        std::vector<std::string> names;
        EXPECT_EQ(PgPositionalSQL(c.Sql, names), c.Server);
        EXPECT_EQ(names, c.Names);
    }
    EXPECT_EQ(PgQuoteIdent("we\"ird"), "\"we\"\"ird\"");
}

TEST_F(PgQuery, BindsParametersAndFollowsItsDataSource) {
    LoadExample();
    TPgTable* customers = Table("Customers", "customers");
    auto* cs = Source("CustomersSource", customers);
    TPgQuery* q = Query("Orders",
                        "SELECT o.id, o.status, count(i.id) AS items FROM orders o LEFT JOIN items i ON i.order_id = o.id "
                        "WHERE o.customer_id = :id AND o.status <> :skip -- :ignored\n GROUP BY o.id ORDER BY o.id");
    ASSERT_EQ(q->Params().Count(), 2);
    EXPECT_EQ(q->Params()[0].Name, "id");
    EXPECT_TRUE(Has(q->ServerSQL(), "o.customer_id = $1 AND o.status <> $2")) << q->ServerSQL();
    q->ParamByName("skip").SetValue(std::string("cancelled"));
    EXPECT_THROW(q->ParamByName("nope"), EDatabaseError);
    q->ParamByName("id").SetValue(std::int64_t(2));
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"104"}));
    EXPECT_EQ(q->FieldByName("items")->ClassName(), "TIntegerField");
    EXPECT_FALSE(q->CanModify());
    EXPECT_THROW(q->Append(), EDatabaseError);
    // Unassigned parameters take the data source's field of the same name.
    q->Close();
    q->ParamByName("id").Clear();
    q->SetDataSource(cs);
    customers->Open();
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"101", "102", "103"}));
    const std::int64_t statements = Conn->StatementCount();
    q->First();
    TBookmark b = q->GetBookmark();
    customers->Next();
    EXPECT_EQ(Column(*q, "items"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(Conn->StatementCount(), statements + 1);  // one run of the prepared statement
    // Without KeyFields the rows of a re-run are new: old bookmarks are refused.
    customers->Prior();
    std::string msg = ErrorOf<EDatabaseError>([&] { q->GotoBookmark(b); });
    EXPECT_TRUE(Has(msg, "no longer valid")) << msg;
    q->FreeBookmark(b);
    // With KeyFields they name rows across re-runs.
    q->Close();
    q->SetKeyFields("id");
    q->Open();
    q->Last();
    b = q->GetBookmark();
    customers->Next();
    customers->Prior();
    q->GotoBookmark(b);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 103);
    q->FreeBookmark(b);
    EXPECT_EQ(q->GetDataSource(), cs);
    EXPECT_EQ(q->Params().SaveToLines(), (std::vector<std::string>{"skip = \"cancelled\""}));
    // A parameter only a cast can type.
    TPgQuery* typed = Query("Typed", "SELECT :n::int + 1 AS n, :t::text AS t");
    typed->ParamByName("n").SetValue(std::int64_t(41));
    typed->ParamByName("t").SetValue(std::string("it's :not a parameter"));
    typed->Open();
    EXPECT_EQ(typed->FieldByName("n")->AsInteger(), 42);
    EXPECT_EQ(typed->FieldByName("t")->AsString(), "it's :not a parameter");
}

TEST_F(PgQuery, ErrorsQuoteTheServerAndExecSQLChanges) {
    LoadExample();
    TPgQuery* q = Query("Q", "SELEC * FROM customers");
    std::string msg = ErrorOf<EPgError>([&] { q->Open(); });
    EXPECT_TRUE(Has(msg, "syntax error at or near \"SELEC\"")) << msg;
    EXPECT_TRUE(Has(msg, "Form1.Q")) << msg;
    EXPECT_TRUE(Has(msg, "42601")) << msg;
    EXPECT_FALSE(q->Active());
    q->SetSQL("SELECT nope FROM customers");
    msg = ErrorOf<EPgError>([&] { q->Open(); });
    EXPECT_TRUE(Has(msg, "column \"nope\" does not exist")) << msg;
    q->SetSQL("SELECT 1; SELECT 2");
    EXPECT_THROW(q->Open(), EPgError);
    q->SetSQL("UPDATE customers SET city = :city WHERE id = :id");
    EXPECT_THROW(q->Open(), EDatabaseError);  // Open changes nothing
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 2"), "Leeds");
    q->ParamByName("city").SetValue(std::string("Hull"));
    q->ParamByName("id").SetValue(std::int64_t(2));
    EXPECT_EQ(q->ExecSQL(), 1);
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 2"), "Hull");
    q->SetSQL("INSERT INTO customers (id, name, city) VALUES (2, 'Dup', 'X')");
    msg = ErrorOf<EPgError>([&] { q->ExecSQL(); });
    EXPECT_TRUE(Has(msg, "duplicate key value violates unique constraint")) << msg;
    EXPECT_TRUE(Has(msg, "Form1.Q")) << msg;
    q->SetSQL("UPDATE items SET quantity = quantity + 1 WHERE order_id = 101; DELETE FROM items WHERE id = 30");
    EXPECT_EQ(q->ExecSQL(), 1);  // several statements without parameters: the last one's count
    EXPECT_EQ(Scalar("SELECT sum(quantity) FROM items WHERE order_id = 101"), "37");
    // Empty SQL does nothing; COPY with the client's data is refused and the
    // session goes on.
    Conn->ExecuteDirect("  ");
    for (const char* copy : {"COPY customers TO STDOUT", "COPY customers FROM STDIN"}) {
        SCOPED_TRACE(copy);
        msg = ErrorOf<EPgError>([&] { Conn->ExecuteDirect(copy); });
        EXPECT_TRUE(Has(msg, "not supported")) << msg;
        EXPECT_EQ(Conn->Execute("UPDATE customers SET city = city WHERE id = 1"), 1);
    }
    // Duplicate result names get a suffix.
    q->SetSQL("SELECT c.id, o.id FROM customers c JOIN orders o ON o.customer_id = c.id WHERE c.id = 3");
    q->Open();
    EXPECT_NE(q->FindField("id_1"), nullptr);
    EXPECT_EQ(q->RecordCount(), 2);
    // The connection runs statements with named parameters too.
    EXPECT_EQ(Conn->Execute("UPDATE customers SET email = :e WHERE id = :id",
                            {{"id", std::int64_t(3)}, {"e", std::string("marta@example.org")}}),
              1);
    EXPECT_EQ(Scalar("SELECT email FROM customers WHERE id = 3"), "marta@example.org");
}

TEST_F(PgQuery, FormsHoldConnectionSettingsTablesAndQueries) {
    LoadExample();
    const std::string text = R"(object ShopData: TDataModule
  object Db: TPgConnection
    ConnectionString = 'options=''-c search_path=)" + Schema + R"('''
    Connected = True
  end
  object Customers: TPgTable
    Active = True
    Connection = Db
    TableName = 'customers'
    IndexFieldNames = 'name'
  end
  object CustomersID: TIntegerField
    FieldName = 'id'
    DataSet = Customers
  end
  object CustomersName: TStringField
    FieldName = 'name'
    DataSet = Customers
  end
  object CustomersSource: TDataSource
    DataSet = Customers
  end
  object Orders: TPgQuery
    Connection = Db
    SQL = 'SELECT id, status FROM orders WHERE customer_id = :id AND status <> :skip ORDER BY id'
    DataSource = CustomersSource
    KeyFields = 'id'
    Params = (
      'skip = "cancelled"')
    Active = True
  end
end
)";
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr, {}));
    auto* customers = dynamic_cast<TPgTable*>(root->FindComponent("Customers"));
    auto* orders = dynamic_cast<TPgQuery*>(root->FindComponent("Orders"));
    ASSERT_TRUE(customers && orders);
    ASSERT_TRUE(customers->Active());
    EXPECT_EQ(customers->FieldCount(), 2);  // only the persistent fields
    EXPECT_EQ(customers->Fields()[1]->AsString(), "Harbour Books");
    ASSERT_TRUE(orders->Active());
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"101", "102", "103"}));
    customers->Next();  // Linden & Rowe (2): 105 is cancelled
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"104"}));
    // Written out and read again, the text is the same.
    const std::string written = WriteComponentToText(*root);
    EXPECT_TRUE(Has(written, "TableName = 'customers'")) << written;
    EXPECT_TRUE(Has(written, "'skip = \"cancelled\"'")) << written;
    root.reset();
    TOwned<TComponent> again(ReadComponentFromText(written, nullptr, {}));
    EXPECT_EQ(WriteComponentToText(*again), written);
}
