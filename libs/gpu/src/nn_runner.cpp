// NetRunner: the network's device resources, the workspaces of tiles in flight, and the run of one
// tile (upload, one command buffer of dispatches, read back).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "denoise/net.hpp"
#include "gpu/ctx.hpp"
#include "gpu/log.hpp"
#include "kernels.hpp"
#include "nn_vk.hpp"

namespace vm::gpu::nn {

namespace {

using denoise_core::run::Error;

// In nanoseconds, the unit vkWaitForFences takes: 60 seconds, used for the weight upload, for each
// tile and for the teardown of a workspace that is still pending.
constexpr std::uint64_t kWaitNs = 60ull * 1000 * 1000 * 1000;
// Smallest size buffer() will create. A layer with an empty bias asks for 0 bytes and gets 16,
// since Vulkan rejects zero-sized buffers and the binding must still point at something.
constexpr std::uint64_t kMinBufferBytes = 16;
constexpr std::uint64_t kRunnerFloatBytes = 4;
// Bindings of a convolution, in order: parameters, source, second source, weights, bias,
// destination. make_workspace fills them in this order and set_layout gives binding 0 the uniform
// type.
constexpr std::uint32_t kConvBindings = 6;
// Parameters, source and destination, in that order.
constexpr std::uint32_t kPoolBindings = 3;
constexpr std::string_view kLostKind = "VK_ERROR_DEVICE_LOST";
constexpr std::string_view kPoolProgram = "nn_pool";

// The name must equal that of an entry in kernels::nn_programs(), where pipeline() looks it up. A
// block with bm 4, bn 8 and bk 1 gives "nn_conv_4_8_1".
std::string program_name(const Block& b) {
    return fmt::format("nn_conv_{}_{}_{}", b.bm, b.bn, b.bk);
}

// The first out-of-memory and the first other error met while a piece of device work is set up or
// recorded (what error scopes collect on the GPU abstraction's side).
struct Scope {
    std::optional<std::string> oom, error;
    // Returns true only for VK_SUCCESS, so VK_TIMEOUT from a fence wait is recorded as an error
    // too. Later failures of the same sort are dropped, because they tend to follow from the first
    // one.
    bool note(VkResult r, std::string_view what) {
        if (r == VK_SUCCESS) return true;
        auto& slot = out_of_memory(r) ? oom : error;
        if (!slot) slot = fmt::format("{} (error {})", what, int(r));
        return false;
    }
    // For failures that have no VkResult, such as a buffer above the cap or a program that is not
    // found. They count as ordinary errors, not as out of memory.
    void refuse(std::string text) {
        if (!error) error = std::move(text);
    }
    bool failed() const { return oom || error; }
    // Out of memory first, else the other error.
    std::string text() const { return oom ? "out of device memory: " + *oom : error.value_or(""); }
};

// A full memory barrier over all stages: shader, transfer and host writes before it are visible to
// every kind of access the runner makes after it. It names no buffer, so callers need not track
// which slot a step wrote.
void barrier(VkCommandBuffer cmd) {
    auto b = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT |
                      VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                         &b, 0, nullptr, 0, nullptr);
}

// Makes the copy into the readback buffer visible to the host once the fence has signalled.
void host_barrier(VkCommandBuffer cmd) {
    auto b = vk_struct<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &b, 0,
                         nullptr, 0, nullptr);
}

// The device-lost handler of the denoise device.
void device_lost(std::string_view where) {
    base::log::record(base::log::Level::Error, kTargetNn, "gpu (denoise): device lost ({}): {}", kLostKind,
                      where);
    // Marking comes before the return because run_on reads broken_reason() right after a loss to
    // build its error text.
    mark_broken(fmt::format("device lost ({}): {}", kLostKind, where));
}

// Smallest multiple of `to` that is not below `v`: 100 to 64 gives 163 / 64 = 2, so 128, while 128
// stays 128. `to` must not be zero, which the caller ensures by passing at least 1.
std::uint64_t round_up(std::uint64_t v, std::uint64_t to) {
    return (v + to - 1) / to * to;
}

}  // namespace

// What all tiles of one network have in common. runner() fills it once, and afterwards runs only
// read it, so several workspaces can use it at the same time without a lock.
struct Shared {
    // Declared first so that it is destroyed last: the destructor body and the buffers below go
    // before this reference to the device is dropped.
    std::shared_ptr<const Dev> dev;
    Plan plan;
    VkDescriptorSetLayout conv_set = VK_NULL_HANDLE, pool_set = VK_NULL_HANDLE;
    VkPipelineLayout conv_layout = VK_NULL_HANDLE, pool_layout = VK_NULL_HANDLE;
    // One pipeline for each distinct block, however many steps use it.
    std::map<Block, VkPipeline> conv;
    VkPipeline pool = VK_NULL_HANDLE;
    // Both are indexed like plan.layers, which is how Step::layer finds its pair.
    std::vector<std::unique_ptr<Buffer>> weights, bias;
    // `params` holds the parameter blocks of all steps. `dummy` fills the second source binding of
    // convolutions that have only one source.
    std::unique_ptr<Buffer> params, dummy;
    // Distance in bytes between the parameter blocks of two consecutive steps.
    std::uint64_t param_stride = 0;
    // Largest size buffer() accepts for one buffer, in bytes.
    std::uint64_t cap = 0;

    VkDevice device() const { return dev->vk->device; }
    // The null checks matter because a setup that fails halfway drops a partly filled Shared.
    ~Shared() {
        const VkDevice d = device();
        // An entry can hold a null handle when its pipeline could not be made; vkDestroyPipeline
        // ignores null.
        for (auto& [block, p] : conv) vkDestroyPipeline(d, p, nullptr);
        if (pool) vkDestroyPipeline(d, pool, nullptr);
        if (conv_layout) vkDestroyPipelineLayout(d, conv_layout, nullptr);
        if (pool_layout) vkDestroyPipelineLayout(d, pool_layout, nullptr);
        if (conv_set) vkDestroyDescriptorSetLayout(d, conv_set, nullptr);
        if (pool_set) vkDestroyDescriptorSetLayout(d, pool_set, nullptr);
    }
};

// Everything one tile writes to while it runs. A workspace belongs to one run at a time, which is
// why its command pool, fence and mapped buffers are used without a lock.
struct Workspace {
    std::shared_ptr<Vk> vk;
    std::vector<std::unique_ptr<Buffer>> activations;
    std::unique_ptr<Buffer> staging, input, output, readback;
    VkDescriptorPool descriptors = VK_NULL_HANDLE;
    // One set for each plan step, in step order; freed together with the descriptor pool.
    std::vector<VkDescriptorSet> sets;
    VkCommandPool commands = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool pending = false;  // submitted, and its fence has not been seen signalled

    explicit Workspace(std::shared_ptr<Vk> v) : vk(std::move(v)) {}
    ~Workspace() {
        const VkDevice d = vk->device;
        // A run that timed out or lost the device leaves `pending` set, so the destructor waits
        // once more. Only a second timeout means the objects may still be in use; on success or
        // device loss they can be destroyed.
        if (pending && vkWaitForFences(d, 1, &fence, VK_TRUE, kWaitNs) == VK_TIMEOUT) {
            // The card still holds these objects: they are left to the device rather than freed under it.
            for (auto& b : activations) (void)b.release();
            (void)staging.release(), (void)input.release(), (void)output.release(), (void)readback.release();
            // Returning here also skips the fence and both pools, which the submitted commands
            // still refer to.
            return;
        }
        if (fence) vkDestroyFence(d, fence, nullptr);
        // Destroying the pool frees `cmd` as well.
        if (commands) vkDestroyCommandPool(d, commands, nullptr);
        if (descriptors) vkDestroyDescriptorPool(d, descriptors, nullptr);
    }
    // Maps a place in the plan to this workspace's own buffer, so one plan serves all workspaces.
    // The index of an activation counts in the order of Plan::slots, and one out of range throws.
    const Buffer& at(const Place& p) const {
        switch (p.kind) {
            case Place::Kind::Input:
                return *input;
            case Place::Kind::Output:
                return *output;
            case Place::Kind::Activation:
                break;
        }
        return *activations.at(p.index);
    }
};

namespace {

std::unique_ptr<Buffer> buffer(Scope& scope, const Shared& s, std::uint64_t bytes, VkBufferUsageFlags usage,
                               bool host, std::string_view label) {
    // Raised before the cap test, so the messages below report the size really requested.
    bytes = std::max(bytes, kMinBufferBytes);
    if (bytes > s.cap) {
        scope.refuse(fmt::format("the {} buffer of {} bytes is larger than this GPU allows", label, bytes));
        return nullptr;
    }
    // Takes the same path as a real allocation failure, so callers can be exercised without
    // filling the memory of the card.
    if (ctx::injected_fault() == ctx::InjectedFault::AllocationFailure) {
        scope.note(VK_ERROR_OUT_OF_DEVICE_MEMORY,
                   fmt::format("a {} byte {} buffer (injected)", bytes, label));
        return nullptr;
    }
    auto made = make_buffer(s.dev->vk, bytes, usage, host);
    // On failure the pointer must not be used. Callers test the scope before they dereference any
    // buffer made here.
    scope.note(made.result, fmt::format("a {} byte {} buffer", bytes, label));
    return std::move(made.buffer);
}

// Binding 0 is the uniform parameter block, the others are storage buffers. The descriptor writes
// in make_workspace choose types by the same rule and have to stay in step with it.
VkDescriptorSetLayout set_layout(Scope& scope, VkDevice d, std::uint32_t bindings) {
    std::vector<VkDescriptorSetLayoutBinding> binds(bindings);
    for (std::uint32_t i = 0; i < bindings; ++i) {
        binds[i].binding = i;
        binds[i].descriptorType =
            i == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        binds[i].descriptorCount = 1;
        binds[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    auto li = vk_struct<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    li.bindingCount = bindings;
    li.pBindings = binds.data();
    VkDescriptorSetLayout out = VK_NULL_HANDLE;
    scope.note(vkCreateDescriptorSetLayout(d, &li, nullptr, &out), "a bind-group layout");
    return out;
}

VkPipelineLayout pipeline_layout(Scope& scope, VkDevice d, VkDescriptorSetLayout set) {
    // One descriptor set at index 0 and no push constants, so a step's parameters reach the shader
    // only through the uniform buffer.
    auto pl = vk_struct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &set;
    VkPipelineLayout out = VK_NULL_HANDLE;
    scope.note(vkCreatePipelineLayout(d, &pl, nullptr, &out), "a pipeline layout");
    return out;
}

// A compute pipeline of the program `name` with entry point "main".
VkPipeline pipeline(Scope& scope, VkDevice d, std::string_view name, VkPipelineLayout layout) {
    const auto& programs = kernels::nn_programs();
    auto it = std::find_if(programs.begin(), programs.end(),
                           [&](const kernels::Entry& e) { return e.name == name; });
    if (it == programs.end()) {
        scope.refuse(fmt::format("no program {}", name));
        return VK_NULL_HANDLE;
    }
    auto mi = vk_struct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes while `spirv` counts 32-bit words: 500 words are 2000 bytes.
    mi.codeSize = it->spirv.size() * sizeof(std::uint32_t);
    mi.pCode = it->spirv.data();
    VkShaderModule sm = VK_NULL_HANDLE;
    if (!scope.note(vkCreateShaderModule(d, &mi, nullptr, &sm), fmt::format("the {} module", name)))
        return VK_NULL_HANDLE;
    auto ci = vk_struct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    ci.stage =
        vk_struct<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = sm;
    ci.stage.pName = "main";
    ci.layout = layout;
    VkPipeline out = VK_NULL_HANDLE;
    scope.note(vkCreateComputePipelines(d, VK_NULL_HANDLE, 1, &ci, nullptr, &out),
               fmt::format("the {} pipeline", name));
    // The module is needed only while the pipeline is being created, so it goes whether or not
    // that succeeded.
    vkDestroyShaderModule(d, sm, nullptr);
    return out;
}

// Writes the bytes into device-local buffers through one staging buffer and one submission.
void upload(Scope& scope, const Shared& s,
            const std::vector<std::pair<const Buffer*, std::span<const std::byte>>>& parts) {
    std::uint64_t total = 0;
    for (const auto& [b, bytes] : parts) total += bytes.size();
    // Returns early after an earlier failure, and for nothing to copy, as a staging buffer of zero
    // bytes cannot be made.
    if (scope.failed() || total == 0) return;
    // Holds all parts back to back and is never bound to a shader, so it is made directly rather
    // than through buffer() with its per-buffer cap.
    auto staging = make_buffer(s.dev->vk, total, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
    if (!scope.note(staging.result, "the staging buffer of the weights")) return;
    const VkDevice d = s.device();
    auto pi = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pi.queueFamilyIndex = s.dev->vk->family;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (!scope.note(vkCreateCommandPool(d, &pi, nullptr, &pool), "a command pool")) return;
    auto ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    auto fi = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (scope.note(vkAllocateCommandBuffers(d, &ai, &cmd), "a command buffer") &&
        scope.note(vkCreateFence(d, &fi, nullptr, &fence), "a fence")) {
        auto bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &bi);
        barrier(cmd);
        std::uint64_t at = 0;
        for (const auto& [b, bytes] : parts) {
            // Vulkan does not allow a copy region of size zero, and a layer may have no bias
            // values.
            if (bytes.empty()) continue;
            std::memcpy(static_cast<std::byte*>(staging.buffer->mapped) + at, bytes.data(), bytes.size());
            // `at` is the running offset in the staging buffer: parts of 100, 0 and 40 bytes are
            // read from offsets 0 and 100, and the total is 140. Each part starts at 0 in its own
            // target.
            VkBufferCopy region{at, 0, bytes.size()};
            vkCmdCopyBuffer(cmd, staging.buffer->buffer, b->buffer, 1, &region);
            at += bytes.size();
        }
        // Makes the copied weights and parameters visible to the dispatches of later submissions
        // on this queue.
        barrier(cmd);
        if (scope.note(vkEndCommandBuffer(cmd), "the weights' command buffer")) {
            auto si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cmd;
            VkResult r;
            {
                // Vulkan requires that one thread at a time uses a queue. The lock covers just the
                // submission, so other tiles can submit during the wait.
                std::lock_guard lock(s.dev->vk->queue_mutex);
                r = vkQueueSubmit(s.dev->vk->queue, 1, &si, fence);
            }
            // The wait is what allows the staging buffer and the caller's source vectors to go
            // away after this function returns.
            if (scope.note(r, "the weights' submission"))
                scope.note(vkWaitForFences(d, 1, &fence, VK_TRUE, kWaitNs), "the weights' upload");
        }
    }
    if (fence) vkDestroyFence(d, fence, nullptr);
    vkDestroyCommandPool(d, pool, nullptr);
}

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& v) {
    // A view, not a copy: the vector must outlive the upload and must not be resized before it.
    return std::as_bytes(std::span<const T>(v));
}

// The buffers, bind groups and command buffer of one tile in flight.
base::expected<std::unique_ptr<Workspace>, std::string> make_workspace(const Shared& s) {
    Scope scope;
    const VkDevice d = s.device();
    const Plan& p = s.plan;
    // Owns each object from the moment it is created, so the early returns below free whatever
    // exists through the destructor of Workspace.
    auto ws = std::make_unique<Workspace>(s.dev->vk);
    for (std::uint64_t bytes : p.slots)
        ws->activations.push_back(
            buffer(scope, s, bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, false, "activations"));
    ws->input = buffer(scope, s, p.input_len * kRunnerFloatBytes,
                       VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false, "input");
    ws->staging =
        buffer(scope, s, p.input_len * kRunnerFloatBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true, "upload");
    ws->output =
        buffer(scope, s, p.output_len * kRunnerFloatBytes,
               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false, "output");
    ws->readback = buffer(scope, s, p.output_len * kRunnerFloatBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true,
                          "readback");
    // Has to come before the descriptor sets, which dereference these buffers.
    if (scope.failed()) return base::unexpected(scope.text());

    const auto steps = static_cast<std::uint32_t>(p.steps.size());
    // Every step is counted as a convolution, the larger case: 10 steps reserve 10 uniform and 50
    // storage descriptors. A pool step uses two of its five. A plan without steps still reserves
    // for one, since the counts may not be zero.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, std::max(steps, 1u)},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, std::max(steps, 1u) * (kConvBindings - 1)}};
    auto dpi = vk_struct<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    dpi.maxSets = std::max(steps, 1u);
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = sizes;
    if (!scope.note(vkCreateDescriptorPool(d, &dpi, nullptr, &ws->descriptors), "a descriptor pool"))
        return base::unexpected(scope.text());
    for (std::uint32_t i = 0; i < steps; ++i) {
        const Step& step = p.steps[i];
        auto dai = vk_struct<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        dai.descriptorPool = ws->descriptors;
        dai.descriptorSetCount = 1;
        dai.pSetLayouts = step.conv ? &s.conv_set : &s.pool_set;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (!scope.note(vkAllocateDescriptorSets(d, &dai, &set), "a bind group"))
            return base::unexpected(scope.text());
        ws->sets.push_back(set);
        std::vector<VkDescriptorBufferInfo> infos;
        // The position in `infos` is the binding number. The offset picks the block of step i, so
        // with a stride of 256 step 3 reads from byte 768; the range covers just the words that
        // step has.
        infos.push_back({s.params->buffer, i * s.param_stride, step.params.size() * sizeof(std::uint32_t)});
        infos.push_back({ws->at(step.src).buffer, 0, VK_WHOLE_SIZE});
        if (step.conv) {
            // A set must have a valid buffer at each binding the shader uses, so a missing second
            // source gets the dummy.
            infos.push_back({step.src2 ? ws->at(*step.src2).buffer : s.dummy->buffer, 0, VK_WHOLE_SIZE});
            infos.push_back({s.weights[step.layer]->buffer, 0, VK_WHOLE_SIZE});
            infos.push_back({s.bias[step.layer]->buffer, 0, VK_WHOLE_SIZE});
        }
        // The destination comes last in both kinds: binding 5 for a convolution, binding 2 for a
        // pool step.
        infos.push_back({ws->at(step.dst).buffer, 0, VK_WHOLE_SIZE});
        std::vector<VkWriteDescriptorSet> writes(infos.size());
        for (std::uint32_t j = 0; j < infos.size(); ++j) {
            writes[j] = vk_struct<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
            writes[j].dstSet = set;
            writes[j].dstBinding = j;
            writes[j].descriptorCount = 1;
            writes[j].descriptorType =
                j == 0 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            // Points into `infos`, which is complete by now; growing it after this would leave the
            // pointer dangling.
            writes[j].pBufferInfo = &infos[j];
        }
        vkUpdateDescriptorSets(d, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    }
    auto pi = vk_struct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // No flag for resetting single command buffers is needed, as run_on resets the whole pool
    // before each tile.
    pi.queueFamilyIndex = s.dev->vk->family;
    if (!scope.note(vkCreateCommandPool(d, &pi, nullptr, &ws->commands), "a command pool"))
        return base::unexpected(scope.text());
    auto ai = vk_struct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = ws->commands;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    auto fi = vk_struct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    if (!scope.note(vkAllocateCommandBuffers(d, &ai, &ws->cmd), "a command buffer") ||
        !scope.note(vkCreateFence(d, &fi, nullptr, &ws->fence), "a fence"))
        return base::unexpected(scope.text());
    return ws;
}

// The tile through the network on `ws`: the result, or the detail of a run failure.
base::expected<std::vector<float>, std::string> run_on(const Shared& s, Workspace& ws,
                                                       std::span<const float> input) {
    const Plan& p = s.plan;
    const VkDevice d = s.device();
    // Planes to interleaved: value j of plane c at j·cin + c.
    auto* staged = static_cast<float*>(ws.staging->mapped);
    const std::uint64_t plane = std::uint64_t{p.tile} * p.tile;
    // With a tile of 2 and 3 channels a plane has 4 values: c = 1, j = 2 reads input[6] and writes
    // staged[7].
    for (std::uint64_t c = 0; c < p.in_channels; ++c)
        for (std::uint64_t j = 0; j < plane; ++j) staged[j * p.in_channels + c] = input[c * plane + j];

    Scope scope;
    if (ctx::injected_fault() == ctx::InjectedFault::AllocationFailure)
        scope.note(VK_ERROR_OUT_OF_DEVICE_MEMORY, "the input could not be written (injected)");
    // Raised before anything is submitted; run() catches it and discards the workspace.
    if (ctx::injected_fault() == ctx::InjectedFault::Thrown) base::fault("injected fault in a denoise tile");
    std::vector<std::pair<VkPipeline, VkPipelineLayout>> programs;
    // All pipelines are looked up before recording starts, so a missing kernel returns with
    // nothing recorded or submitted.
    for (const Step& step : p.steps) {
        VkPipeline pl = VK_NULL_HANDLE;
        if (!step.conv)
            pl = s.pool;
        else if (auto it = s.conv.find(*step.conv); it != s.conv.end())
            pl = it->second;
        if (pl == VK_NULL_HANDLE) return base::unexpected(std::string("a kernel is missing"));
        programs.emplace_back(pl, step.conv ? s.conv_layout : s.pool_layout);
    }
    VkResult submitted = VK_SUCCESS;
    if (!scope.failed()) {
        // Puts `cmd` back to its initial state so that it can be recorded again. The fence must be
        // reset too, or the wait below would return at once on the signal of the previous tile.
        scope.note(vkResetCommandPool(d, ws.commands, 0), "resetting the command pool");
        scope.note(vkResetFences(d, 1, &ws.fence), "resetting the fence");
        auto bi = vk_struct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        scope.note(vkBeginCommandBuffer(ws.cmd, &bi), "beginning the commands");
    }
    if (!scope.failed()) {
        const VkCommandBuffer cmd = ws.cmd;
        // Covers the values just written to the staging buffer by the host and the work of earlier
        // submissions.
        barrier(cmd);
        VkBufferCopy in{0, 0, p.input_len * kRunnerFloatBytes};
        vkCmdCopyBuffer(cmd, ws.staging->buffer, ws.input->buffer, 1, &in);
        barrier(cmd);
        for (std::size_t i = 0; i < p.steps.size(); ++i) {
            const auto& g = p.steps[i].groups;
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, programs[i].first);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, programs[i].second, 0, 1,
                                    &ws.sets[i], 0, nullptr);
            vkCmdDispatch(cmd, g[0], g[1], g[2]);
            // A step may read what the step before wrote, or reuse its slot, so each dispatch must
            // finish first. After the last one this barrier guards the copy of the output.
            barrier(cmd);
        }
        VkBufferCopy out{0, 0, p.output_len * kRunnerFloatBytes};
        vkCmdCopyBuffer(cmd, ws.output->buffer, ws.readback->buffer, 1, &out);
        host_barrier(cmd);
        if (scope.note(vkEndCommandBuffer(cmd), "ending the commands")) {
            auto si = vk_struct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cmd;
            {
                std::lock_guard lock(s.dev->vk->queue_mutex);
                // The injected loss skips the real submission, so `pending` stays false and the
                // destructor has no fence to wait for.
                submitted = ctx::injected_fault() == ctx::InjectedFault::LostAtSubmit
                                ? VK_ERROR_DEVICE_LOST
                                : vkQueueSubmit(s.dev->vk->queue, 1, &si, ws.fence);
            }
            if (submitted == VK_SUCCESS)
                ws.pending = true;
            else if (submitted != VK_ERROR_DEVICE_LOST)
                scope.note(submitted, "the submission");
        }
    }
    // Starts from the submission's result so that a loss at submit reaches the common failure
    // branch at the end without a wait.
    VkResult waited = submitted;
    if (submitted == VK_ERROR_DEVICE_LOST) {
        device_lost("queue submission");
    } else if (ws.pending) {
        waited = ctx::injected_fault() == ctx::InjectedFault::LostAtWait
                     ? VK_ERROR_DEVICE_LOST
                     : vkWaitForFences(d, 1, &ws.fence, VK_TRUE, kWaitNs);
        // After a timeout or a loss the flag stays set, which makes the destructor of the
        // workspace deal with work that may still be running.
        if (waited == VK_SUCCESS) ws.pending = false;
        if (waited == VK_ERROR_DEVICE_LOST) device_lost("tile wait");
    }
    // Out of memory fails this tile only and does not mark the GPU broken, so later tiles may
    // still be tried. The other failures below do mark it.
    if (scope.oom) return base::unexpected(fmt::format("the GPU ran out of memory: {}", *scope.oom));
    if (scope.error) {
        mark_broken(fmt::format("device error: {}", *scope.error));
        return base::unexpected(fmt::format("the GPU reported an error: {}", *scope.error));
    }
    if (waited != VK_SUCCESS) {
        // On a loss the reason is there to read because device_lost() has already run.
        const std::string why = waited == VK_ERROR_DEVICE_LOST ? *broken_reason()
                                : waited == VK_TIMEOUT         ? std::string("the wait timed out")
                                                               : fmt::format("wait error {}", int(waited));
        mark_broken(fmt::format("the GPU did not finish a tile: {}", why));
        return base::unexpected(fmt::format("the GPU did not finish: {}", why));
    }
    std::vector<float> result(p.output_len);
    // Reached only after the fence has signalled, so the readback buffer holds this tile's
    // complete output.
    std::memcpy(result.data(), ws.readback->mapped, p.output_len * kRunnerFloatBytes);
    return result;
}

}  // namespace

base::expected<std::unique_ptr<NetRunner>, std::string> runner(const denoise::net::Net& net,
                                                               std::uint64_t tile) {
    auto device = dev();
    if (!device) return base::unexpected(device.error());
    if (auto ok = plan::check(net, tile); !ok) return base::unexpected(ok.error());
    const Dev& dv = **device;
    // A buffer has to fit the binding limit, the allocation limit and the runner's own cap, so the
    // smallest wins. The planner and buffer() get the same value.
    const std::uint64_t cap = std::min({dv.max_storage_binding, dv.max_buffer, kBufferCap});
    auto planned = plan::build(net, static_cast<std::uint32_t>(tile), cap);
    if (!planned) return base::unexpected(planned.error());

    auto s = std::make_shared<Shared>();
    s->dev = *device;
    s->plan = std::move(*planned);
    s->cap = cap;
    const Plan& p = s->plan;
    const VkDevice d = s->device();
    Scope scope;
    // Reads the scope when it is called, so it reports the first failure recorded up to that
    // point.
    const auto setup_failed = [&] {
        return base::unexpected(
            fmt::format("{}: the denoise kernels could not be set up ({})", dv.name, scope.text()));
    };
    s->conv_set = set_layout(scope, d, kConvBindings);
    s->pool_set = set_layout(scope, d, kPoolBindings);
    // The pipeline layouts are built from these handles, so a failure has to stop here.
    if (scope.failed()) return setup_failed();
    s->conv_layout = pipeline_layout(scope, d, s->conv_set);
    s->pool_layout = pipeline_layout(scope, d, s->pool_set);
    if (scope.failed()) return setup_failed();
    // Steps that share a block share its pipeline. A failure is only recorded here and is picked
    // up by the next scope check, in the layer loop or after the dummy buffer.
    for (const Step& step : p.steps)
        if (step.conv && !s->conv.contains(*step.conv))
            s->conv[*step.conv] = pipeline(scope, d, program_name(*step.conv), s->conv_layout);
    s->pool = pipeline(scope, d, kPoolProgram, s->pool_layout);

    std::vector<std::pair<const Buffer*, std::span<const std::byte>>> parts;
    for (const Layer& layer : p.layers) {
        constexpr auto kUsage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        s->weights.push_back(
            buffer(scope, *s, layer.weights.size() * kRunnerFloatBytes, kUsage, false, "weights"));
        s->bias.push_back(buffer(scope, *s, layer.bias.size() * kRunnerFloatBytes, kUsage, false, "weights"));
        // Must precede the two lines below, which hand the buffer pointers on to upload().
        if (scope.failed()) return setup_failed();
        // The Buffer objects live on the heap, so these pointers stay valid while the vectors of
        // owners grow.
        parts.emplace_back(s->weights.back().get(), bytes_of(layer.weights));
        parts.emplace_back(s->bias.back().get(), bytes_of(layer.bias));
    }
    // Every step's parameter block at its own aligned offset of one uniform buffer.
    s->param_stride = round_up(kConvWords * sizeof(std::uint32_t), std::max(dv.uniform_alignment, 1u));
    // Zero-filled, so the padding between blocks is defined, and never empty, even for a plan
    // without steps.
    std::vector<std::uint32_t> words(std::max<std::size_t>(p.steps.size(), 1) * s->param_stride /
                                     sizeof(std::uint32_t));
    // The byte offset becomes a word index: with a stride of 128, step 3 starts at byte 384, which
    // is word 96.
    for (std::size_t i = 0; i < p.steps.size(); ++i)
        std::copy(p.steps[i].params.begin(), p.steps[i].params.end(),
                  words.begin() + static_cast<std::ptrdiff_t>(i * s->param_stride / sizeof(std::uint32_t)));
    s->params =
        buffer(scope, *s, words.size() * sizeof(std::uint32_t),
               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, false, "params");
    s->dummy = buffer(scope, *s, kMinBufferBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, false, "dummy");
    if (scope.failed()) return setup_failed();
    // `words` is a local, which suffices because upload() copies it into staging memory before
    // returning.
    parts.emplace_back(s->params.get(), bytes_of(words));
    upload(scope, *s, parts);
    if (scope.failed()) return setup_failed();
    // Building the first workspace now makes a network too large for the device fail at setup and
    // not at the first tile.
    auto first = make_workspace(*s);
    if (!first) {
        scope.refuse(first.error());
        return setup_failed();
    }
    return std::unique_ptr<NetRunner>(new NetRunner(std::move(s), std::move(*first)));
}

NetRunner::NetRunner(std::shared_ptr<Shared> shared, std::unique_ptr<Workspace> first)
    : shared_(std::move(shared)) {
    idle_.push_back(std::move(first));
    // Counts the workspaces that exist or are being made, idle or in use, and so includes the one
    // just stored.
    count_ = 1;
}

NetRunner::~NetRunner() = default;

std::string NetRunner::adapter() const {
    return fmt::format("{} ({})", shared_->dev->name, shared_->dev->backend);
}

const Plan& NetRunner::plan() const {
    return shared_->plan;
}

std::size_t NetRunner::workspaces() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::size_t NetRunner::idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

// Hands out an idle workspace if there is one, else makes a new one below the limit, else blocks
// until another run gives one back. The caller must pass the result to give_back(), or its place
// is lost for good.
base::expected<std::unique_ptr<Workspace>, std::string> NetRunner::take() const {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            auto ws = std::move(idle_.back());
            idle_.pop_back();
            return ws;
        }
        if (count_ < kMaxWorkspaces) {
            // Reserves the place before the lock is dropped; otherwise several threads could pass
            // the test together and exceed kMaxWorkspaces.
            ++count_;
            // Creating a workspace allocates device memory and can take a while, so other tiles
            // must be able to take and return theirs meanwhile.
            lock.unlock();
            auto made = make_workspace(*shared_);
            if (made) return made;
            lock.lock();
            --count_;
            // The place is free again, so a waiting thread may try to make a workspace itself.
            returned_.notify_one();
            return base::unexpected(
                fmt::format("the GPU could not make room for another tile: {}", made.error()));
        }
        // Releases the lock while asleep. The loop tests both conditions again after waking, since
        // another thread may have been quicker or the wakeup spurious.
        returned_.wait(lock);
    }
}

void NetRunner::give_back(std::unique_ptr<Workspace> ws, bool ok) const {
    {
        std::lock_guard lock(mutex_);
        if (ok)
            idle_.push_back(std::move(ws));
        else
            --count_;
    }
    // Its destructor can wait up to kWaitNs for the fence, which would block all other tiles under
    // the lock. After a good run the pointer has been moved from and this does nothing.
    ws.reset();  // a failed run's workspace, destroyed outside the lock
    // Also needed after a failure: the lower count allows a waiting thread to build a workspace.
    returned_.notify_one();
}

vm::expected<std::vector<float>, Error> NetRunner::run(std::span<const float> input) const {
    if (broken())
        return vm::unexpected(Error::run(fmt::format("the GPU is not used any more: {}", *broken_reason())));
    // run_on indexes the input by the plan's dimensions without further checks, so the size is
    // settled first, before a workspace is taken.
    if (input.size() != shared_->plan.input_len)
        return vm::unexpected(Error::message("the tile is not the size the model wants"));
    auto ws = take();
    if (!ws) return vm::unexpected(Error::run(ws.error()));
    // The result is nested: the outer level is empty when a fault was raised, the inner one holds
    // the values or the text of an ordinary failure. Catching here ensures that the workspace is
    // given back and that waiting threads are woken.
    auto outcome = base::catch_fault([&] { return run_on(*shared_, **ws, input); });
    if (!outcome) {
        mark_broken("a denoise tile panicked");
        give_back(std::move(*ws), false);
        return vm::unexpected(Error::run("the GPU runner gave up"));
    }
    // Any failed run, even one that only ran out of memory, discards its workspace.
    give_back(std::move(*ws), outcome->has_value());
    if (!*outcome) return vm::unexpected(Error::run(outcome->error()));
    return std::move(**outcome);
}

}  // namespace vm::gpu::nn
