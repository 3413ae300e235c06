#pragma once
// What a user does in a modal window, as steps: each step runs (from the window's own loop)
// once the step before it has been taken and its condition holds. A step runs from a call of
// its own, so a step whose command waits does not hold up the conditions of the steps behind
// it. A script that gets stuck closes the upgrade window after 30 s, so nothing hangs inside
// a modal loop.

#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

#include "app/Forms.h"
#include "upgrade/PICUpgrade.h"

class Script : public QObject {
public:
    Script()
    {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (next_ < steps_.size() && steps_[next_].ready()) {
                auto act = steps_[next_++].act;
                QTimer::singleShot(0, this, act);
            }
        });
        timer_.start();
        guard_.setSingleShot(true);
        connect(&guard_, &QTimer::timeout, this, [this] {
            stuck = true;
            if (formPICUpgrade)
                formPICUpgrade->Close();
            if (onStuck)
                onStuck();
        });
        guard_.start(30000);
    }
    Script& when(std::function<bool()> ready, std::function<void()> act)
    {
        steps_.append({std::move(ready), std::move(act)});
        return *this;
    }
    bool finished() const { return next_ == steps_.size(); }
    bool stuck = false;
    std::function<void()> onStuck; // besides closing the window

private:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    QList<Step> steps_;
    int next_ = 0;
    QTimer timer_;
    QTimer guard_;
};

