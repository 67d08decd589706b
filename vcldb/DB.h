// DB: the data-access core.
//
//  - TField: one column of a dataset as a component. `Name` is the component
//    name; `FieldName` is the column it reads. A persistent field is owned by a
//    form or data module and names its dataset through the published `DataSet`
//    property; a default field is made by the dataset when it opens (owned by
//    the dataset, without a component owner or name) and dropped when it
//    closes. Typed subclasses: TStringField, TIntegerField (64-bit),
//    TFloatField, TBooleanField, TBlobField.
//  - TDataSet: an open set of records with a cursor, fields, bookmarks,
//    editing, master/detail following and notices to data links. Concrete
//    datasets (TMemTable, TSQLiteTable, TSQLiteQuery) fill its row store.
//  - TDataSource: the connection between one dataset and its data links.
//  - TDataLink / TFieldDataLink: what a data-aware component attaches to a
//    data source to hear of the dataset's activation, changes and moves.
//  - TBookmark: an opaque handle of one record, issued by one dataset.
//
// Ownership and links:
//  - A dataset owns its default fields and the row store. It borrows its
//    persistent fields; a field leaving (destroyed) unlinks itself, a dataset
//    leaving clears its fields' DataSet.
//  - A data source borrows its dataset and its links. Destroying the dataset
//    detaches it from its data sources; destroying a data source detaches
//    every link (each link becomes inactive and hears ActiveChanged); a link
//    being destroyed leaves its data source.
//  - Notices reach the data sources in the order they were attached to the
//    dataset, and within one data source the links in the order they were
//    attached. A notice handler that raises does not keep the later links
//    from hearing the notice; the first error is raised again afterwards.
//
// Records and cursor:
//  - The current rows are the records the dataset shows now (for a detail,
//    those of the master's current record), in the dataset's order. RecNo is
//    1-based and 0 when there is no current record.
//  - First and Last set BOF / EOF; Next on the last record sets EOF and stays;
//    Prior on the first sets BOF and stays; on an empty dataset both are set.
//
// Bookmarks:
//  - GetBookmark returns a new handle of the current record's identity (empty
//    when there is none). The handle is never a memory address: it is a
//    process-unique number, so a released or foreign handle is recognised and
//    refused with EDatabaseError, never dereferenced. A bookmark names the
//    record, not a position: it finds the record again after re-reads and
//    master/detail refreshes, in constant time (a hash from identity to
//    position). Every issued handle must be given back with FreeBookmark;
//    BookmarkCount tells how many are out; the rest are reclaimed when the
//    dataset is destroyed.
//
// Master/detail: a dataset whose GetDataSource() names a master data source
// re-reads its rows synchronously, before the master's operation returns,
// whenever the master opens, closes, changes or moves to a record with other
// key values. Without a current master record a detail shows no records.
// Detail links follow even while the master's controls are disabled.
//
// The units: DBTypes (types, values, column definitions), Field, DataLink,
// DataSource, DataSet, Params and ValueText (values in data blocks).
#pragma once

#include "DBTypes.h"
#include "DataLink.h"
#include "DataSet.h"
#include "DataSource.h"
#include "Field.h"
#include "Params.h"
#include "ValueText.h"
