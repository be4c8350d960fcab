// What a GPU's shader compiler makes of a fragment shader: one graphics pipeline built on the
// first Vulkan device, and the statistics and internal representations that
// VK_KHR_pipeline_executable_properties reports for each of its executables. For the GPU cost
// model (tools/checks/gpu_cost.py), which runs it on RADV's null device (no GPU needed).
//
//   build/bench/gpu_stats VERT.spv FRAG.spv [--targets N] [--samplers N] [--ir FILE] [--help]
//
// The fragment stage writes N colour targets (default 2, RGBA32F, locations 0..N-1) and reads a
// uniform buffer at set 0 binding 0 and N combined image samplers at bindings 1..N (default 1);
// a shader may use any subset of them. Prints one JSON object:
//   {"device": "...", "executables": [{"name": "...", "stages": ["fragment"], "subgroup": 64,
//     "statistics": {"VGPRs": 96, ...}}, ...]}
// and with --ir writes each executable's internal representations to FILE, each under a line
// "=== <executable> / <representation>". Exit status 1 on any failure, with the Vulkan call
// and the file named; 2 on a usage error.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <vulkan/vulkan.h>

namespace {

using json = nlohmann::json;

// Filled by parse_args and then only read. The two file names come from the positional arguments
// and have no defaults; the other fields keep the values here unless an option replaces them. An
// empty ir means that no representations are fetched or written.
struct Settings {
  std::string vertex;    // SPIR-V of the vertex stage
  std::string fragment;  // SPIR-V of the fragment stage
  int targets = 2;       // colour attachments
  int samplers = 1;      // combined image samplers at bindings 1..
  std::string ir;        // where to write the internal representations ("" : nowhere)
};

// A Vulkan record of type T, zeroed, with its structure type set.
template <class T>
T vk(VkStructureType type) {
  // Value initialisation also leaves pNext null and every count, flag and pointer at zero, so
  // callers set just the fields that differ from zero.
  T value{};
  value.sType = type;
  return value;
}

// Anything but VK_SUCCESS throws, including positive codes such as VK_INCOMPLETE. A list cut short
// because its count grew between two calls is therefore an error, not a partial result. The caller
// passes the call's name, and a file where it matters, for the message.
void check(VkResult result, const std::string& call) {
  if (result != VK_SUCCESS) {
    throw std::runtime_error(call + " failed: VkResult " + std::to_string(result));
  }
}

std::vector<std::uint32_t> read_spirv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // SPIR-V is a stream of 32-bit words, so a file of 10 bytes (10 % 4 = 2) is refused here. The
  // test for empty also guards the read of words[0] below.
  if (bytes.empty() || bytes.size() % 4 != 0) {
    throw std::runtime_error(path + " is not SPIR-V (" + std::to_string(bytes.size()) + " bytes)");
  }
  // The bytes are copied into a vector of words because vkCreateShaderModule takes a pointer to
  // uint32_t, and a char buffer does not promise that alignment.
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(words.data()));
  // The words are in the machine's byte order, so a module stored in the opposite order fails this
  // comparison too.
  if (words[0] != 0x07230203u) throw std::runtime_error(path + " is not SPIR-V (bad magic)");
  return words;
}

// Turns an option's text into an int within low..high, both ends included. std::stoi stops at the
// first character that is no digit, so the count of characters used is compared with the length:
// "3x" gives value 3 but used 1 of 2, and is refused.
int whole(const std::string& option, const std::string& text, int low, int high) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    // Text such as "abc" or a number too large for int makes stoi throw. With used at 0, that text
    // fails the length test below and gets the same message as an out-of-range number.
    used = 0;
  }
  if (used != text.size() || value < low || value > high) {
    throw std::invalid_argument(option + " needs a whole number " + std::to_string(low) + ".." +
                                std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

// Options and files may come in any order; the first file is the vertex stage, the second the
// fragment stage. A repeated option keeps its last value. Refusals are thrown as
// std::invalid_argument, the type main turns into exit status 2.
Settings parse_args(int argc, char** argv) {
  Settings s;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the value is consumed and not read again as an argument: in
    // "--targets 4 a b", the loop goes on at "a". A value that begins with a dash is taken as it
    // is.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--targets") {
      s.targets = whole(arg, next(), 1, 8);
    } else if (arg == "--samplers") {
      // Zero is allowed here, unlike for targets: the descriptor set then holds just the uniform
      // buffer.
      s.samplers = whole(arg, next(), 0, 16);
    } else if (arg == "--ir") {
      s.ir = next();
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg);
    } else {
      files.push_back(arg);
    }
  }
  if (files.size() != 2) throw std::invalid_argument("give the vertex and the fragment SPIR-V");
  s.vertex = files[0];
  s.fragment = files[1];
  return s;
}

// The Vulkan objects of one run, destroyed in reverse order.
struct Session {
  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  std::vector<VkShaderModule> modules;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // Runs on failure as well, when an exception leaves main's try block, so each handle is tested
  // and those not yet created are skipped. What was made from the device goes before the device,
  // and the device before the instance. Pass a Session by reference: a copy would destroy the same
  // handles a second time.
  ~Session() {
    if (device) {
      if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
      if (pass) vkDestroyRenderPass(device, pass, nullptr);
      if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
      if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
      for (VkShaderModule m : modules) vkDestroyShaderModule(device, m, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }
};

// The words need to live only until vkCreateShaderModule returns. The module is handed to the
// session, which destroys it; the returned handle is for use and not for the caller to destroy.
VkShaderModule make_module(Session& s, const std::string& path) {
  const std::vector<std::uint32_t> words = read_spirv(path);
  auto info = vk<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  info.codeSize = words.size() * 4;
  info.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  check(vkCreateShaderModule(s.device, &info, nullptr, &module), "vkCreateShaderModule(" + path + ")");
  s.modules.push_back(module);
  return module;
}

// Creates the instance and the logical device into the session and puts the device's name in out.
// It must run before make_pipeline and executables, which both use s.device.
void make_device(Session& s, json& out) {
  auto app = vk<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "gpu_stats";
  // Version 1.1 has physical device properties 2 in its core, which the executable properties
  // extension depends on, so no instance extension has to be enabled.
  app.apiVersion = VK_API_VERSION_1_1;
  auto instance_info = vk<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.pApplicationInfo = &app;
  check(vkCreateInstance(&instance_info, nullptr, &s.instance), "vkCreateInstance");
  std::uint32_t count = 0;
  // The usual Vulkan pair of calls: with a null array the first one gives the count, and the
  // second fills an array of that size. The same pattern returns in executables.
  check(vkEnumeratePhysicalDevices(s.instance, &count, nullptr), "vkEnumeratePhysicalDevices");
  if (count == 0) throw std::runtime_error("vkEnumeratePhysicalDevices found no device");
  std::vector<VkPhysicalDevice> devices(count);
  check(vkEnumeratePhysicalDevices(s.instance, &count, devices.data()), "vkEnumeratePhysicalDevices");
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(devices[0], &properties);
  out["device"] = properties.deviceName;

  const float priority = 1.0f;
  // Nothing is ever submitted, and the queue is not even fetched; it is requested because device
  // creation expects at least one.
  auto queue = vk<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue.queueFamilyIndex = 0;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  // Enabling the extension by name is not enough: its feature must be switched on as well, through
  // the pNext chain of the device info. Support is not queried first, so a device without it fails
  // in vkCreateDevice, whose message therefore names the device and the extension.
  auto executables = vk<VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
  executables.pipelineExecutableInfo = VK_TRUE;
  const char* extension = VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME;
  auto device_info = vk<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device_info.pNext = &executables;
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue;
  device_info.enabledExtensionCount = 1;
  device_info.ppEnabledExtensionNames = &extension;
  check(vkCreateDevice(devices[0], &device_info, nullptr, &s.device),
        std::string("vkCreateDevice(") + properties.deviceName + ", " + extension + ")");
}

// Builds what a graphics pipeline has to refer to, in order of dependence: set layout, pipeline
// layout, render pass, shader modules, then the pipeline itself. No image, framebuffer or
// descriptor set is made, since the pipeline is compiled but never drawn with. Each handle goes
// into the session, which cleans up if a later step throws.
void make_pipeline(Session& s, const Settings& settings) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  // The bindings are visible to the fragment stage alone, so the vertex shader can't use these
  // resources. With 3 samplers the set has bindings 0 to 3: the buffer at 0 and the samplers at 1,
  // 2 and 3.
  bindings.push_back({0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  for (int i = 0; i < settings.samplers; ++i) {
    bindings.push_back({static_cast<std::uint32_t>(1 + i), VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                        1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  }
  auto set_info = vk<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  set_info.pBindings = bindings.data();
  check(vkCreateDescriptorSetLayout(s.device, &set_info, nullptr, &s.set_layout),
        "vkCreateDescriptorSetLayout");
  auto layout_info = vk<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &s.set_layout;
  check(vkCreatePipelineLayout(s.device, &layout_info, nullptr, &s.layout), "vkCreatePipelineLayout");

  std::vector<VkAttachmentDescription> attachments(settings.targets);
  std::vector<VkAttachmentReference> references(settings.targets);
  for (int i = 0; i < settings.targets; ++i) {
    attachments[i] = {0, VK_FORMAT_R32G32B32A32_SFLOAT, VK_SAMPLE_COUNT_1_BIT,
                      VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_STORE,
                      VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                      VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    // The position in this array is the fragment shader's output location, so location i writes
    // attachment i.
    references[i] = {static_cast<std::uint32_t>(i), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = static_cast<std::uint32_t>(references.size());
  subpass.pColorAttachments = references.data();
  auto pass_info = vk<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
  pass_info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
  pass_info.pAttachments = attachments.data();
  pass_info.subpassCount = 1;
  pass_info.pSubpasses = &subpass;
  check(vkCreateRenderPass(s.device, &pass_info, nullptr, &s.pass), "vkCreateRenderPass");

  VkPipelineShaderStageCreateInfo stages[2]{};
  // Both shaders must name their entry point "main".
  stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
               VK_SHADER_STAGE_VERTEX_BIT, make_module(s, settings.vertex), "main", nullptr};
  stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
               VK_SHADER_STAGE_FRAGMENT_BIT, make_module(s, settings.fragment), "main", nullptr};
  // Left empty, so the vertex shader can have no input attributes and has to work out its
  // positions itself, for instance from the vertex index.
  auto vertex_input = vk<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  auto assembly = vk<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewport = vk<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // The counts are still needed although the rectangles are dynamic state; their pointers may stay
  // null for that reason.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = vk<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  auto multisample = vk<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  // Must agree with the sample count of the render pass's attachments.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  std::vector<VkPipelineColorBlendAttachmentState> blends(settings.targets);
  // The zeroed state has blending off, but also a write mask of 0, which would discard the
  // shader's outputs and let the compiler drop the work behind them. 0xf enables all four
  // channels.
  for (auto& b : blends) b.colorWriteMask = 0xf;
  auto blend = vk<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  // Has to equal the subpass's number of colour attachments; both are sized from settings.targets.
  blend.attachmentCount = static_cast<std::uint32_t>(blends.size());
  blend.pAttachments = blends.data();
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic = vk<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  auto info = vk<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  // The driver keeps statistics and representations only for a pipeline created with these flags,
  // and executables may not ask for them otherwise. The second flag is set even when no --ir file
  // was given.
  info.flags = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR |
               VK_PIPELINE_CREATE_CAPTURE_INTERNAL_REPRESENTATIONS_BIT_KHR;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = s.layout;
  info.renderPass = s.pass;
  check(vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &info, nullptr, &s.pipeline),
        "vkCreateGraphicsPipelines(" + settings.vertex + ", " + settings.fragment + ")");
}

// The format says which member of the value union was filled, so it must be tested before any is
// read. Booleans become JSON true or false and integers keep their signedness. A format not listed
// here gives null, so the statistic's name still appears in the output.
json statistic_value(const VkPipelineExecutableStatisticKHR& stat) {
  switch (stat.format) {
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR: return stat.value.b32 == VK_TRUE;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR: return stat.value.i64;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR: return stat.value.u64;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR: return stat.value.f64;
    default: return nullptr;
  }
}

// Asks the driver about s.pipeline and returns one JSON entry per executable, in the driver's
// order. When settings.ir is set it writes the representations to that file in the same loop.
json executables(Session& s, const Settings& settings) {
  // These are extension functions, so their addresses are fetched from the device. A null address
  // is turned into an error before any is called.
  auto get_properties = reinterpret_cast<PFN_vkGetPipelineExecutablePropertiesKHR>(
      vkGetDeviceProcAddr(s.device, "vkGetPipelineExecutablePropertiesKHR"));
  auto get_statistics = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
      vkGetDeviceProcAddr(s.device, "vkGetPipelineExecutableStatisticsKHR"));
  auto get_representations = reinterpret_cast<PFN_vkGetPipelineExecutableInternalRepresentationsKHR>(
      vkGetDeviceProcAddr(s.device, "vkGetPipelineExecutableInternalRepresentationsKHR"));
  if (!get_properties || !get_statistics || !get_representations) {
    throw std::runtime_error("vkGetDeviceProcAddr found no VK_KHR_pipeline_executable_properties");
  }
  auto pipeline = vk<VkPipelineInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR);
  pipeline.pipeline = s.pipeline;
  std::uint32_t count = 0;
  check(get_properties(s.device, &pipeline, &count, nullptr), "vkGetPipelineExecutablePropertiesKHR");
  // Each element the driver fills must already carry its structure type, so the vector is filled
  // with copies of a prepared record. The statistics and representations below are treated alike.
  std::vector<VkPipelineExecutablePropertiesKHR> props(count, vk<VkPipelineExecutablePropertiesKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR));
  check(get_properties(s.device, &pipeline, &count, props.data()),
        "vkGetPipelineExecutablePropertiesKHR");
  std::ofstream ir;
  if (!settings.ir.empty()) {
    // Opened before the loop, so an unwritable path fails early. An existing file is emptied.
    // Without --ir the stream stays closed, which is what the loop tests.
    ir.open(settings.ir);
    if (!ir) throw std::runtime_error("cannot write " + settings.ir);
  }
  json list = json::array();
  for (std::uint32_t i = 0; i < count; ++i) {
    json stages = json::array();
    // The stages are a bit mask, and a driver may compile several into one executable; one with
    // both bits set gets ["vertex", "fragment"].
    if (props[i].stages & VK_SHADER_STAGE_VERTEX_BIT) stages.push_back("vertex");
    if (props[i].stages & VK_SHADER_STAGE_FRAGMENT_BIT) stages.push_back("fragment");
    json entry{{"name", props[i].name}, {"stages", stages}, {"subgroup", props[i].subgroupSize}};
    auto which = vk<VkPipelineExecutableInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR);
    which.pipeline = s.pipeline;
    // The index refers to the order of the properties list above, so props[i] and the statistics
    // fetched with this record describe the same executable.
    which.executableIndex = i;
    std::uint32_t n = 0;
    check(get_statistics(s.device, &which, &n, nullptr), "vkGetPipelineExecutableStatisticsKHR");
    std::vector<VkPipelineExecutableStatisticKHR> stats(n, vk<VkPipelineExecutableStatisticKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR));
    check(get_statistics(s.device, &which, &n, stats.data()), "vkGetPipelineExecutableStatisticsKHR");
    json values = json::object();
    // Keyed by name: should two statistics of an executable share one, the last wins. nlohmann's
    // default object sorts its keys, so the driver's order is not kept.
    for (const auto& stat : stats) values[stat.name] = statistic_value(stat);
    entry["statistics"] = values;
    if (ir.is_open()) {
      std::uint32_t r = 0;
      check(get_representations(s.device, &which, &r, nullptr),
            "vkGetPipelineExecutableInternalRepresentationsKHR");
      std::vector<VkPipelineExecutableInternalRepresentationKHR> reps(r, vk<VkPipelineExecutableInternalRepresentationKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INTERNAL_REPRESENTATION_KHR));
      // With pData still null this call gives the names and the size of each text. The buffers can
      // then be allocated, and the third call fills them.
      check(get_representations(s.device, &which, &r, reps.data()),
            "vkGetPipelineExecutableInternalRepresentationsKHR");
      std::vector<std::vector<char>> texts(r);
      for (std::uint32_t k = 0; k < r; ++k) {
        texts[k].resize(reps[k].dataSize);
        // The pointer is taken after the resize, and texts is not changed again before the driver
        // writes through it; a later resize could leave it dangling.
        reps[k].pData = texts[k].data();
      }
      check(get_representations(s.device, &which, &r, reps.data()),
            "vkGetPipelineExecutableInternalRepresentationsKHR");
      for (std::uint32_t k = 0; k < r; ++k) {
        ir << "=== " << props[i].name << " / " << reps[k].name << "\n";
        // A closing NUL is left out so that the file stays plain text: for the 5 bytes "abcd\0", 4
        // are written. The test on dataSize comes first because back() must not be called on an
        // empty buffer.
        ir.write(texts[k].data(), static_cast<std::streamsize>(
                                      reps[k].dataSize > 0 && texts[k].back() == '\0'
                                          ? reps[k].dataSize - 1 : reps[k].dataSize));
        ir << "\n";
      }
    }
    list.push_back(entry);
  }
  // A failed write leaves the stream in its error state, so this one test covers the whole loop.
  // The explicit flush brings out errors such as a full disk, which the destructor would swallow.
  if (ir.is_open() && !ir.flush()) throw std::runtime_error("cannot write " + settings.ir);
  return list;
}

}  // namespace

const char* const kUsage =
    "Usage: gpu_stats VERT.spv FRAG.spv [--targets N] [--samplers N] [--ir FILE]\n"
    "A graphics pipeline of the two SPIR-V stages on the first Vulkan device: its executables'\n"
    "statistics as JSON, their internal representations (ISA) into FILE.\n"
    "  --targets N   colour targets the fragment stage writes, RGBA32F (default 2)\n"
    "  --samplers N  combined image samplers at set 0 bindings 1..N (default 1); the uniform\n"
    "                buffer is at binding 0\n"
    "  --ir FILE     write the internal representations there\n";

// Help is looked for before anything is parsed, so it works beside missing files or wrong options.
// Parsing and the Vulkan work have separate try blocks because they end in different exit
// statuses, 2 and 1.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  Settings settings;
  try {
    settings = parse_args(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::cerr << "gpu_stats: " << error.what() << "\n" << kUsage;
    return 2;
  }
  try {
    // Declared inside the try block, so the Vulkan objects are already destroyed when the handler
    // prints its message.
    Session session;
    json out;
    make_device(session, out);
    make_pipeline(session, settings);
    out["executables"] = executables(session, settings);
    // Printed once everything has succeeded, so a failed run leaves standard output empty and a
    // caller never reads half an object.
    std::cout << out.dump() << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "gpu_stats: " << error.what() << "\n";
    return 1;
  }
}
