// The sessions of a snapshot, in order. Each session is held behind its own shared
// handle, so that a later snapshot shares every session that did not change instead of
// copying it; reading the list gives the sessions themselves.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "VellumtideCore/Model.hpp"

namespace vt {

// One session, held without a copy: the handle keeps the session alive, so a view can
// keep showing it after newer snapshots replaced its own.
using SessionRef = std::shared_ptr<const SessionResult>;

class SessionList {
    using Refs = std::vector<SessionRef>;

public:
    // Walks the sessions; the handles stay out of sight.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = SessionResult;
        using difference_type = std::ptrdiff_t;
        using pointer = const SessionResult*;
        using reference = const SessionResult&;

        const_iterator() = default;
        explicit const_iterator(Refs::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        Refs::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = SessionResult;
    using size_type = std::size_t;

    SessionList() = default;
    // Implicit, so that a snapshot can be made from a plain list of known sessions.
    SessionList(std::vector<SessionResult> sessions) {
        refs_.reserve(sessions.size());
        for (SessionResult& session : sessions) push_back(std::move(session));
    }
    explicit SessionList(Refs refs) : refs_(std::move(refs)) {}

    void push_back(SessionResult session) { refs_.push_back(std::make_shared<const SessionResult>(std::move(session))); }
    void push_back(SessionRef session) { refs_.push_back(std::move(session)); }

    std::size_t size() const { return refs_.size(); }
    bool empty() const { return refs_.empty(); }
    const SessionResult& operator[](std::size_t i) const { return *refs_[i]; }
    const SessionResult& front() const { return *refs_.front(); }
    const SessionResult& back() const { return *refs_.back(); }
    const_iterator begin() const { return const_iterator(refs_.begin()); }
    const_iterator end() const { return const_iterator(refs_.end()); }

    // The handles themselves, in order.
    const Refs& refs() const { return refs_; }
    Refs& refs() { return refs_; }

private:
    Refs refs_;
};

}  // namespace vt
