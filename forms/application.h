#pragma once
// The application object: opens the display, builds the forms, runs the message loop, and
// destroys the forms when it ends. One per program; window's thread only.

#include <memory>
#include <string>
#include <vector>

#include "form.h"
#include "messages.h"

class TApplication {
 public:
  TApplication();
  // Hides and destroys every form, each running its destruction handler while it and its
  // controls still exist, in the reverse order of creation.
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Connects to the display. On failure returns false and sets `error` to one line. Should the
  // display go away later, the program says "<name>: lost the display" and exits with 1 at once;
  // a request the display refuses is said in one line and the program goes on.
  bool Initialize(const std::string& name, std::string& error);

  // Builds a form of kind TKind, hidden and with all its controls, then runs its creation
  // handler. The first form created is the main form.
  template <typename TKind>
  void CreateForm(TKind*& reference) {
    auto form = std::make_unique<TKind>();
    reference = form.get();
    Forms.push_back(std::move(form));
    Forms.back()->ScaleToScreen();
    Forms.back()->Created();
  }

  // Shows the main form and dispatches messages until it is closed.
  void Run();

 private:
  std::vector<std::unique_ptr<TForm>> Forms;
  std::string Name;
};

