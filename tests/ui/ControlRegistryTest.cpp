/*
 * Checks how a control's state travels to a value in the program's registry key and back, with the
 * control's object name as the value name. Each test makes bare controls with Named or TRadioGroup
 * and runs them through SaveControlToRegistry and LoadControlFromRegistry. Values are also planted
 * with Store and inspected with StoredType or a TRegistry of the test's own, so that one direction
 * can be checked without the other. gtest builds a new fixture, and with it a new
 * TIsolatedRegistry, for each test; the test without the key counts on starting with none.
 */
#include "ui/ControlRegistry.h"

#include "support/TestEnv.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A check box of the program's own making is still a check box.
class TOwnCheckBox : public QCheckBox {};

// A radio group as the windows build it: a group box holding its items.
struct TRadioGroup {
  // Nothing is ticked at first, and the position in Items is the creation order, which is the
  // index the tests compare with the stored number.
  explicit TRadioGroup(const QString &name, int count) {
    Box.setObjectName(name);
    auto *layout = new QVBoxLayout(&Box);
    for (int i = 0; i < count; ++i) {
      auto *item = new QRadioButton(QString("item %1").arg(i), &Box);
      layout->addWidget(item);
      Items << item;
    }
  }
  // The buttons share one parent, so Qt lets at most one be ticked and the first hit is the
  // answer; -1 means none, the same number that is stored for an unticked group.
  int Checked() const {
    for (int i = 0; i < Items.size(); ++i)
      if (Items[i]->isChecked()) return i;
    return -1;
  }
  // Owns the layout and the buttons as Qt children; Items merely points to them.
  QGroupBox Box;
  QList<QRadioButton *> Items;
};

// The control gets no parent, so the returned pointer is its sole owner. The name matters: it
// decides which registry value the control is saved to and loaded from.
template <typename T> std::unique_ptr<T> Named(const QString &name) {
  auto control = std::make_unique<T>();
  control->setObjectName(name);
  return control;
}

class ControlRegistryTest : public ::testing::Test {
protected:
  // What the program's own key holds for a value.
  static TRegDataType StoredType(const QString &name) {
    TRegistry reg;
    // A key that cannot be opened gives None instead of stopping here, so the caller's own
    // comparison fails with its own line.
    if (!reg.OpenKeyReadOnly(AppRegistryKey())) return TRegDataType::None;
    return reg.GetDataType(name);
  }
  static void Store(const QString &name, const QString &text) {
    TRegistry reg;
    // An ASSERT leaves just this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(reg.OpenKey(AppRegistryKey(), true));
    reg.WriteString(name, text);
  }
  // The argument's type picks the stored type: Store(name, 1) writes an integer, Store(name, "1")
  // a text.
  static void Store(const QString &name, int value) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(AppRegistryKey(), true));
    reg.WriteInteger(name, value);
  }

  TIsolatedRegistry FStore;
};

} // namespace

TEST_F(ControlRegistryTest, CheckBoxIsStoredAsOneOrZero) {
  auto box = Named<TOwnCheckBox>("CheckBoxShowlog");
  box->setChecked(true);
  SaveControlToRegistry(box.get());
  TRegistry reg;
  // The path is spelled out instead of taken from AppRegistryKey(), so the place of the key is
  // checked too.
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\" + AppExeName()));
  EXPECT_EQ(reg.GetDataType("CheckBoxShowlog"), TRegDataType::Integer);
  EXPECT_EQ(reg.ReadInteger("CheckBoxShowlog"), 1);
  box->setChecked(false);
  SaveControlToRegistry(box.get());
  EXPECT_EQ(reg.ReadInteger("CheckBoxShowlog"), 0);

  // Saved from a derived class and loaded into a plain QCheckBox: all the two have in common is
  // the object name.
  auto restored = Named<QCheckBox>("CheckBoxShowlog");
  // Starts opposite to the stored 0, so a load that did nothing would be noticed.
  restored->setChecked(true);
  LoadControlFromRegistry(restored.get());
  EXPECT_FALSE(restored->isChecked());
}

TEST_F(ControlRegistryTest, LoadingABoxRunsItsHandlerOnlyWhenTheStateChanges) {
  Store("CheckBoxExportAll", 0);
  auto box = Named<QCheckBox>("CheckBoxExportAll");
  box->setChecked(true);
  QList<bool> toggled;
  QObject::connect(box.get(), &QCheckBox::toggled, [&](bool on) { toggled << on; });
  LoadControlFromRegistry(box.get());
  EXPECT_EQ(toggled, QList<bool>({false}));
  // The box already shows the stored 0, and Qt emits toggled on a change of state alone, so the
  // list keeps its single false.
  LoadControlFromRegistry(box.get());
  EXPECT_EQ(toggled, QList<bool>({false}));
}

TEST_F(ControlRegistryTest, MissingValues) {
  Store("SomethingElse", 1); // the key exists, the values below do not
  auto box = Named<QCheckBox>("CheckBoxNoSendFTP");
  box->setChecked(true);
  // Caught by hand because the message, which names the missing value, is checked as well as the
  // type.
  try {
    LoadControlFromRegistry(box.get());
    ADD_FAILURE() << "no error raised";
  } catch (const ERegistryError &e) {
    EXPECT_EQ(e.Message(), "Valeur de registre absente : CheckBoxNoSendFTP");
  }
  EXPECT_TRUE(box->isChecked()); // left as designed

  TRadioGroup group("RadioGroupMode", 3);
  group.Items[1]->setChecked(true);
  EXPECT_THROW(LoadControlFromRegistry(&group.Box), ERegistryError);
  EXPECT_EQ(group.Checked(), 1);
  auto combo = Named<QComboBox>("ComboBoxKind");
  EXPECT_THROW(LoadControlFromRegistry(combo.get()), ERegistryError);
  auto timer = Named<QTimer>("TimerClose");
  EXPECT_THROW(LoadControlFromRegistry(timer.get()), ERegistryError);

  auto edit = Named<QLineEdit>("EditPath");
  edit->setText("design");
  LoadControlFromRegistry(edit.get()); // an absent text reads as empty
  EXPECT_EQ(edit->text(), "");
}

TEST_F(ControlRegistryTest, WithoutTheKeyNothingHappens) {
  auto box = Named<QCheckBox>("CheckBox2019");
  box->setChecked(true);
  auto edit = Named<QLineEdit>("EditPath");
  edit->setText("design");
  // No key at all is silent, while a key that lacks the value raises ERegistryError, as
  // MissingValues shows.
  EXPECT_NO_THROW(LoadControlFromRegistry(box.get()));
  EXPECT_NO_THROW(LoadControlFromRegistry(edit.get()));
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(edit->text(), "design");
  EXPECT_FALSE(TRegistry().KeyExists(AppRegistryKey())); // loading created nothing
}

TEST_F(ControlRegistryTest, StoredKindIsTheControlsKind) {
  Store("CheckBoxMethodeORT", "1"); // a text where a box expects a number
  auto box = Named<QCheckBox>("CheckBoxMethodeORT");
  EXPECT_THROW(LoadControlFromRegistry(box.get()), ERegistryError);
  EXPECT_FALSE(box->isChecked());
}

TEST_F(ControlRegistryTest, RadioGroupKeepsTheCheckedItemIndex) {
  TRadioGroup saved("RadioGroupMode", 4);
  saved.Items[2]->setChecked(true);
  SaveControlToRegistry(&saved.Box);
  EXPECT_EQ(StoredType("RadioGroupMode"), TRegDataType::Integer);

  TRadioGroup loaded("RadioGroupMode", 4);
  loaded.Items[0]->setChecked(true);
  LoadControlFromRegistry(&loaded.Box);
  EXPECT_EQ(loaded.Checked(), 2);

  struct TCase {
    int stored, expected;
  };
  // Four items give indexes 0 to 3. A stored 9 is past the end and lands on the last item, 3; -5
  // is treated like -1 and leaves nothing ticked.
  const TCase cases[] = {{-1, -1}, {0, 0}, {3, 3}, {9, 3}, {-5, -1}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.stored);
    Store("RadioGroupMode", c.stored);
    TRadioGroup group("RadioGroupMode", 4);
    // Item 1 is the expected result of no case, so each load has to change the group, also when it
    // must end with nothing ticked.
    group.Items[1]->setChecked(true);
    LoadControlFromRegistry(&group.Box);
    EXPECT_EQ(group.Checked(), c.expected);
  }

  TRadioGroup none("RadioGroupNone", 2); // nothing checked: -1
  SaveControlToRegistry(&none.Box);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(AppRegistryKey()));
  EXPECT_EQ(reg.ReadInteger("RadioGroupNone"), -1);
}

TEST_F(ControlRegistryTest, RadioButton) {
  QWidget parent;
  auto *a = new QRadioButton("a", &parent);
  auto *b = new QRadioButton("b", &parent);
  b->setObjectName("RadioButtonB");
  b->setChecked(true);
  SaveControlToRegistry(b);
  EXPECT_EQ(StoredType("RadioButtonB"), TRegDataType::Integer);
  // Ticking a unticks b, since both have the same parent; the load then has to reverse it.
  a->setChecked(true);
  LoadControlFromRegistry(b);
  EXPECT_TRUE(b->isChecked());
  EXPECT_FALSE(a->isChecked());
  // Qt ignores setChecked(false) on the ticked button of an exclusive set, so a plain call would
  // leave b ticked.
  Store("RadioButtonB", 0);
  LoadControlFromRegistry(b); // unticked even though its siblings exclude each other
  EXPECT_FALSE(b->isChecked());
}

TEST_F(ControlRegistryTest, TextsIndexesAndIntervals) {
  // Backslashes, accents and a euro sign, which Latin-1 lacks, show up a text that is escaped or
  // narrowed to 8 bits on the way.
  const QString text = QStringLiteral("C:\\Program Files\\TELV\\l'été « 5 € »");
  auto line = Named<QLineEdit>("EditLine");
  line->setText(text);
  auto plain = Named<QPlainTextEdit>("MemoPlain");
  plain->setPlainText("ligne 1\nligne 2");
  auto rich = Named<QTextEdit>("RichEdit");
  rich->setPlainText(QStringLiteral("Élève"));
  auto combo = Named<QComboBox>("ComboBoxKind");
  combo->addItems({"a", "b", "c"});
  combo->setCurrentIndex(2);
  auto timer = Named<QTimer>("TimerExecTransfert");
  timer->setInterval(1234);
  QObject *controls[] = {line.get(), plain.get(), rich.get(), combo.get(), timer.get()};
  for (QObject *c : controls) SaveControlToRegistry(c);
  EXPECT_EQ(StoredType("EditLine"), TRegDataType::String);
  EXPECT_EQ(StoredType("MemoPlain"), TRegDataType::String);
  EXPECT_EQ(StoredType("RichEdit"), TRegDataType::String);
  EXPECT_EQ(StoredType("ComboBoxKind"), TRegDataType::Integer);
  EXPECT_EQ(StoredType("TimerExecTransfert"), TRegDataType::Integer);

  // Each control is moved off its saved state, so the values found below can only come from the
  // load.
  line->clear();
  plain->clear();
  rich->clear();
  combo->setCurrentIndex(0);
  timer->setInterval(5);
  for (QObject *c : controls) LoadControlFromRegistry(c);
  EXPECT_EQ(line->text(), text);
  EXPECT_EQ(plain->toPlainText(), "ligne 1\nligne 2");
  EXPECT_EQ(rich->toPlainText(), QStringLiteral("Élève"));
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_EQ(timer->interval(), 1234);
}

TEST_F(ControlRegistryTest, OtherControlsAreLeftAlone) {
  auto label = Named<QLabel>("Label1");
  auto plainGroup = Named<QGroupBox>("GroupBox1"); // a group without radio buttons
  // Owned by the group. It shows that saving a group writes nothing for a check box inside it.
  new QCheckBox("inner", plainGroup.get());
  SaveControlToRegistry(label.get());
  SaveControlToRegistry(plainGroup.get());
  SaveControlToRegistry(nullptr);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(AppRegistryKey())); // the key is made, but holds nothing
  EXPECT_TRUE(reg.ValueNames().isEmpty());
  EXPECT_NO_THROW(LoadControlFromRegistry(label.get()));
  EXPECT_NO_THROW(LoadControlFromRegistry(plainGroup.get()));
  EXPECT_NO_THROW(LoadControlFromRegistry(nullptr));
}
