// The program's one window: a log and the three commands.
#pragma once

#include <cstdint>
#include <string_view>

#include "forms/forms.h"

class TDemoForm : public platform::TForm {
 public:
  explicit TDemoForm(platform::TComponent* AOwner) : platform::TForm(AOwner) {}

  platform::TMemo* Memo = nullptr;
  platform::TButton* btAlloca1 = nullptr;
  platform::TButton* btAlloca2 = nullptr;
  platform::TButton* btRecursive = nullptr;

  void FormCreate(platform::TObject* Sender);
  void btAlloca1Click(platform::TObject* Sender);
  void btAlloca2Click(platform::TObject* Sender);
  void btRecursiveClick(platform::TObject* Sender);

 protected:
  std::string_view Description() const override;
  void Publish(platform::TFormBindings& Bindings) override;
  void Loaded() override;

 private:
  std::int64_t AllocateLevel(std::int32_t Level);
};

extern TDemoForm* DemoForm;
