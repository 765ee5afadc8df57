#pragma once

#include <memory>

class BatchReport;
class ReservedReport;
class PayloadPlan;

// What a modify page takes from its submission dialog once the dialog has run:
// the batch it started, that batch's reserved report, and the choices "Keep
// provisioning new devices" goes on with.
class SubmittedBatchSource {
public:
    virtual ~SubmittedBatchSource() = default;
    // The batch the dialog started (empty when it started none).
    virtual const BatchReport& Batch() const = 0;
    // The batch report's files, set aside before the batch was sent.
    virtual std::shared_ptr<ReservedReport> Reserved() const = 0;
    // "Keep provisioning new devices" was on when the batch was submitted.
    virtual bool KeepProvisioning() const = 0;
    // "Provision again units already provisioned" was on with it: units whose
    // last recorded attempt succeeded are provisioned like any other.
    virtual bool ProvisionAgain() const = 0;
    // The choices of the batch that was submitted.
    virtual const PayloadPlan& SubmittedInput() const = 0;
};
